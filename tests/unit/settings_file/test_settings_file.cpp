#include "common/settings_file.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Notepad's "Unicode": a byte-order mark and UTF-16LE.
QByteArray utf16le(const QString& text) {
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE") + QByteArray(encoder(text));
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString writeFile(const QByteArray& bytes) {
        const QString path = m_dir.filePath(QStringLiteral("qdayarlar.ini"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }

    static QByteArray contents(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private Q_SLOTS:
    void read_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QByteArray basic = "[BAGLANTI]\r\nDB_ADRES=localhost:d:\\dorvali\\db\\2013.vrm\r\n"
                                 "SUNUCU_IP=localhost\r\n";
        QTest::newRow("plain") << basic << "BAGLANTI"
                               << "DB_ADRES"
                               << "localhost:d:\\dorvali\\db\\2013.vrm";
        QTest::newRow("case of names") << basic << "baglanti"
                                       << "sunucu_ip"
                                       << "localhost";
        QTest::newRow("missing key") << basic << "BAGLANTI"
                                     << "DB_SIFRE"
                                     << "";
        QTest::newRow("missing section") << basic << "BULUT"
                                         << "SUNUCU_IP"
                                         << "";
        QTest::newRow("blanks and tabs trimmed")
            << QByteArray("[A]\n  K \t=  \t v a l \t \n") << "A"
            << "K"
            << "v a l";
        QTest::newRow("names trimmed") << QByteArray(" [ A ] \nK=1\n") << " A"
                                       << "K "
                                       << "1";
        QTest::newRow("double quotes dropped, inner blanks kept")
            << QByteArray("[T]\nSAAT2=\"  :  \"\n") << "T"
            << "SAAT2"
            << "  :  ";
        QTest::newRow("single quotes dropped") << QByteArray("[T]\nK= ' x '\n") << "T"
                                               << "K"
                                               << " x ";
        QTest::newRow("unmatched quotes kept") << QByteArray("[T]\nK=\"abc'\n") << "T"
                                               << "K"
                                               << "\"abc'";
        QTest::newRow("only one pair dropped") << QByteArray("[T]\nK=\"\"x\"\"\n") << "T"
                                               << "K"
                                               << "\"x\"";
        QTest::newRow("lone quote kept") << QByteArray("[T]\nK=\"\n") << "T"
                                         << "K"
                                         << "\"";
        QTest::newRow("first duplicate wins") << QByteArray("[T]\nK=1\nK=2\n") << "T"
                                              << "K"
                                              << "1";
        QTest::newRow("semicolon is part of the value") << QByteArray("[T]\nK=a;b ; c\n") << "T"
                                                        << "K"
                                                        << "a;b ; c";
        QTest::newRow("comment lines ignored") << QByteArray("; [T]\n[T]\n;K=0\nK=1\n") << "T"
                                               << "K"
                                               << "1";
        QTest::newRow("key of another section") << QByteArray("[A]\nK=1\n[B]\nX=2\n") << "B"
                                                << "K"
                                                << "";
        QTest::newRow("empty time text stored bare") << QByteArray("[T]\nSAAT1=  :  \n") << "T"
                                                     << "SAAT1"
                                                     << ":";
        QTest::newRow("long value cut at 2047")
            << QByteArray("[T]\nK=" + QByteArray(3000, 'x') + "\n") << "T"
            << "K" << QString(2047, u'x');
        QTest::newRow("UTF-8 with BOM")
            << QByteArray("\xEF\xBB\xBF[BULUT]\nAD=\xC5\x9Eube \xC4\xB0zmir\n") << "BULUT"
            << "AD" << QStringLiteral("Şube İzmir");
        QTest::newRow("Windows-1254 bytes") << QByteArray("[BULUT]\nAD=\xDE"
                                                          "ube \xDDzmir \xF0\xFD\xFE\n")
                                            << "BULUT"
                                            << "AD" << QStringLiteral("Şube İzmir ğış");
        QTest::newRow("no newline at end") << QByteArray("[T]\nK=v") << "T"
                                           << "K"
                                           << "v";
        QTest::newRow("old Mac line ends") << QByteArray("[T]\rK=v\r") << "T"
                                           << "K"
                                           << "v";
        QTest::newRow("UTF-16LE with BOM")
            << utf16le(QStringLiteral("[BULUT]\r\nAD=Şube İzmir €\r\n")) << "bulut"
            << "AD" << QStringLiteral("Şube İzmir €");
        QTest::newRow("UTF-16LE without newline at end")
            << utf16le(QStringLiteral("[T]\r\nA=1\r\nK=v")) << "T"
            << "K"
            << "v";
        QTest::newRow("UTF-16BE with BOM")
            << QByteArray("\xFE\xFF\0[\0T\0]\0\n\0K\0=\x01\x5F\0\n", 16) << "T"
            << "K" << QStringLiteral("ş");
        QTest::newRow("DOS end of file after the value")
            << QByteArray("[BAGLANTI]\r\nSUNUCU_IP=localhost\x1a") << "BAGLANTI"
            << "SUNUCU_IP"
            << "localhost";
        QTest::newRow("control characters at the ends trimmed")
            << QByteArray("[\f T \v]\x1a\n\v K\f=\t\f a\fb \v\x1a\r\n") << "T"
            << "K"
            << "a\fb";
        QTest::newRow("quotes inside trimmed control characters dropped")
            << QByteArray("[T]\nK=\f\"x \"\x1a\n") << "T"
            << "K"
            << "x ";
        QTest::newRow("unclosed bracket belongs to the section before")
            << QByteArray("[A]\nK=1\n[B\nX=2\n") << "A"
            << "X"
            << "2";
        QTest::newRow("unclosed bracket is no section") << QByteArray("[A]\nK=1\n[B\nX=2\n") << "B"
                                                        << "X"
                                                        << "";
        QTest::newRow("unclosed bracket line is a key line") << QByteArray("[A]\n[B=3\n") << "A"
                                                             << "[B"
                                                             << "3";
    }

    void read() {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const SettingsFile settings(writeFile(file));
        QCOMPARE(settings.readString(section, key), expected);
    }

    void missingFileReadsEmpty() {
        const SettingsFile settings(m_dir.filePath(QStringLiteral("none.ini")));
        QVERIFY(!settings.exists());
        QCOMPARE(settings.readString(QStringLiteral("A"), QStringLiteral("B")), QString());
    }

    void write_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("replace in place, other lines kept")
            << QByteArray(
                   "; store\r\n[T]\r\nSAAT1=09:50\r\n; note\r\nSAAT2=18:50\r\n[X]\r\nA=1\r\n")
            << "t"
            << "saat1"
            << "10:00"
            << QByteArray(
                   "; store\r\n[T]\r\nSAAT1=10:00\r\n; note\r\nSAAT2=18:50\r\n[X]\r\nA=1\r\n");
        QTest::newRow("value written unchanged") << QByteArray("[T]\nSAAT1=\"09:50\"\n") << "T"
                                                 << "SAAT1"
                                                 << "  :  " << QByteArray("[T]\nSAAT1=  :  \n");
        QTest::newRow("missing key at end of its section")
            << QByteArray("[T]\nA=1\n\n[X]\nB=2\n") << "T"
            << "C"
            << "3" << QByteArray("[T]\nA=1\nC=3\n\n[X]\nB=2\n");
        QTest::newRow("missing section at end of file")
            << QByteArray("[T]\nA=1") << "N"
            << "K"
            << "v" << QByteArray("[T]\nA=1\n[N]\nK=v\n");
        QTest::newRow("new file") << QByteArray() << "N"
                                  << "K"
                                  << "v" << QByteArray("[N]\r\nK=v\r\n");
        QTest::newRow("BOM kept") << QByteArray("\xEF\xBB\xBF[T]\nK=1\n") << "T"
                                  << "K" << QStringLiteral("ğ")
                                  << QByteArray("\xEF\xBB\xBF[T]\nK=\xC4\x9F\n");
        QTest::newRow("Windows-1254 file stays in its code page")
            << QByteArray("[T]\nAD=\xDEube\nK=1\n") << "T"
            << "K" << QStringLiteral("ı") << QByteArray("[T]\nAD=\xDEube\nK=\xFD\n");
        QTest::newRow("Windows-1254 file turns UTF-8 rather than lose a character")
            << QByteArray("[T]\nAD=\xDEube\n") << "T"
            << "K" << QStringLiteral("€✓")
            << QByteArray("[T]\nAD=\xC5\x9Eube\nK=\xE2\x82\xAC\xE2\x9C\x93\n");
        QTest::newRow("UTF-16LE replaced in place")
            << utf16le(QStringLiteral("[T]\r\nSAAT1=09:50\r\nSAAT2=18:50\r\n")) << "T"
            << "SAAT1"
            << "10:00" << utf16le(QStringLiteral("[T]\r\nSAAT1=10:00\r\nSAAT2=18:50\r\n"));
        QTest::newRow("UTF-16LE key and section added")
            << utf16le(QStringLiteral("[BULUT]\r\nAD=Şube")) << "YEDEKLEME_SAATLERI"
            << "SAAT2" << QStringLiteral("ğ✓")
            << utf16le(
                   QStringLiteral("[BULUT]\r\nAD=Şube\r\n[YEDEKLEME_SAATLERI]\r\nSAAT2=ğ✓\r\n"));
        QTest::newRow("DOS end of file dropped with the old value")
            << QByteArray("[T]\r\nK=1\x1a") << "T"
            << "K"
            << "2" << QByteArray("[T]\r\nK=2");
        QTest::newRow("new key before a trailing end-of-file line")
            << QByteArray("[T]\nA=1\n\x1a") << "T"
            << "C"
            << "3" << QByteArray("[T]\nA=1\nC=3\n\x1a");
        QTest::newRow("key under an unclosed bracket replaced in its section")
            << QByteArray("[T]\nA=1\n[X\nB=2\n") << "T"
            << "B"
            << "5" << QByteArray("[T]\nA=1\n[X\nB=5\n");
        QTest::newRow("unclosed bracket does not stand for its section")
            << QByteArray("[T]\nA=1\n[X\n") << "X"
            << "K"
            << "v" << QByteArray("[T]\nA=1\n[X\n[X]\nK=v\n");
    }

    void write() {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        const QString path = m_dir.filePath(QStringLiteral("w.ini"));
        QFile::remove(path);
        if (!before.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        SettingsFile settings(path);
        settings.writeString(section, key, value);
        QCOMPARE(contents(path), after);
    }

    // Far larger than the slices the file is read in: characters of two or four bytes lie across
    // their borders, and every line but the written one survives byte for byte.
    void largeFile_data() {
        QTest::addColumn<QString>("encoding");
        QTest::newRow("Windows-1254") << "cp1254";
        QTest::newRow("UTF-8") << "utf8";
        QTest::newRow("UTF-8 with BOM") << "utf8bom";
        QTest::newRow("UTF-16LE") << "utf16le";
    }

    void largeFile() {
        QFETCH(QString, encoding);
        const bool cp1254 = encoding == u"cp1254";
        const QString wide =
            cp1254 ? QString() : QStringLiteral("€") + QStringLiteral("😀").repeated(8);
        QString body;
        for (int i = 0; i < 100000; ++i) {
            if (i % 50 == 0)
                body += QStringLiteral("[B%1]\r\n").arg(i / 50);
            body += QStringLiteral("K%1=Şube ığ%2 %1\r\n").arg(i).arg(wide);
        }
        const auto bytes = [&](const QString& text) {
            if (cp1254)
                return QStringEncoder("windows-1254")(text).operator QByteArray();
            if (encoding == u"utf16le")
                return utf16le(text);
            return (encoding == u"utf8bom" ? QByteArray("\xEF\xBB\xBF") : QByteArray()) +
                   text.toUtf8();
        };
        const QString path = writeFile(bytes(body + "[T]\r\nSAAT1=09:50\r\nSAAT2=18:50\r\n"));
        SettingsFile settings(path);
        QCOMPARE(settings.readString(QStringLiteral("B1999"), QStringLiteral("K99999")),
                 QStringLiteral("Şube ığ%1 99999").arg(wide));
        QCOMPARE(settings.readString(QStringLiteral("T"), QStringLiteral("SAAT2")),
                 QStringLiteral("18:50"));
        settings.writeString(QStringLiteral("T"), QStringLiteral("SAAT1"), QStringLiteral("10:00"));
        QCOMPARE(contents(path), bytes(body + "[T]\r\nSAAT1=10:00\r\nSAAT2=18:50\r\n"));
    }

    void refusedWriteNamesTheFile() {
        const QByteArray before("[T]\nK=1\n");
        const QString path = writeFile(before);
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        SettingsFile settings(path);
        try {
            settings.writeString(QStringLiteral("T"), QStringLiteral("K"), QStringLiteral("2"));
            QFAIL("write to a read-only file succeeded");
        } catch (const SettingsWriteError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unable to write to ") + path);
        }
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(contents(path), before);
    }

    void refusedWriteInMissingFolder() {
        SettingsFile settings(m_dir.filePath(QStringLiteral("no/such/folder/qdayarlar.ini")));
        QVERIFY_THROWS_EXCEPTION(
            SettingsWriteError,
            settings.writeString(QStringLiteral("T"), QStringLiteral("K"), QStringLiteral("v")));
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
