#include "common/settings_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
