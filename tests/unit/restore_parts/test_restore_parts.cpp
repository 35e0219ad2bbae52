// The parts of a restore that need no server: the request buffers, the reading of the verbose
// output's table figures, the archive check that unpacks the backup file, which slot archives of
// a listing are the store's, in the order the restore takes them, and the decryption of an
// encrypted copy into a new file.
#include "cloud/age/age_encryptor.h"
#include "cloud/archive_extract.h"
#include "cloud/zip_writer.h"
#include "common/firebird_restore.h"
#include "support/bytes.h"
#include "tools/qdgeriyukle/archive_decryption.h"
#include "tools/qdgeriyukle/slot_archives.h"
#include "unit/age_stream/age_cases.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <functional>

using firebirdrestore::TableRows;
using Damage = std::function<void(QByteArray&)>;
Q_DECLARE_METATYPE(TableRows)
Q_DECLARE_METATYPE(Damage)

namespace {

template <typename T> void put(QByteArray& bytes, qsizetype offset, T value) {
    qToLittleEndian(value, bytes.data() + offset);
}

// Where the end record and the central header start in an archive without comments.
qsizetype endRecord(const QByteArray& zip) {
    return zip.size() - 22;
}
qsizetype centralHeader(const QByteArray& zip) {
    return qsizetype(qFromLittleEndian<quint32>(zip.constData() + endRecord(zip) + 16));
}

} // namespace

class RestoreParts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requests_data();
    void requests();
    void verboseTableRows_data();
    void verboseTableRows();
    void quotedIdentifier();
    void extract_data();
    void extract();
    void slotChoice_data();
    void slotChoice();
    void decryption_data();
    void decryption();

private:
    const AgeIdentity m_identity = AgeIdentity::generate();
};

void RestoreParts::requests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");
    // isc_spb_options (108) carries four little-endian bytes.
    QTest::newRow("restore, create")
        << firebirdrestore::restoreRequest("/a/b.fbk", "/a/c.fdb", false)
        << bytes({2, 5, 8, 0}) + "/a/b.fbk" + bytes({106, 8, 0}) + "/a/c.fdb" +
               bytes({107, 108, 0x00, 0x20, 0, 0});
    QTest::newRow("restore, replace")
        << firebirdrestore::restoreRequest("/a/b.fbk", "/a/c.fdb", true)
        << bytes({2, 5, 8, 0}) + "/a/b.fbk" + bytes({106, 8, 0}) + "/a/c.fdb" +
               bytes({107, 108, 0x00, 0x10, 0, 0});
    QTest::newRow("validation, full")
        << firebirdrestore::validationRequest("/a/c.fdb")
        << bytes({3, 106, 8, 0}) + "/a/c.fdb" + bytes({108, 0x81, 0, 0, 0});
}

void RestoreParts::requests() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    QCOMPARE(request.toHex(' '), expected.toHex(' '));
}

void RestoreParts::verboseTableRows_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<TableRows>("expected");
    // Lines as the server sends them: "gbak:" first, a blank at the end of some.
    QTest::newRow("backup") << QStringList{"gbak:writing tables",
                                           "gbak:    writing table URUNLER",
                                           "gbak:    writing data for table FIRMABILGI",
                                           "gbak:1 records written",
                                           "gbak:    writing data for table BOS",
                                           "gbak:0 records written",
                                           "gbak:    writing data for table URUNLER",
                                           "gbak:20000 records written",
                                           "gbak:40000 records written",
                                           "gbak:45312 records written",
                                           "gbak:writing index URUNLER_BARKOD",
                                           "gbak:writing table constraints"}
                            << TableRows{{"FIRMABILGI", 1}, {"BOS", 0}, {"URUNLER", 45312}};
    QTest::newRow("restore: tables without data count 0")
        << QStringList{"gbak:restoring table URUNLER ",           "gbak:restoring table BOS ",
                       "gbak:restoring table Küçük ad ",          "gbak:committing metadata ",
                       "gbak:restoring data for table Küçük ad ", "gbak:   1 records restored ",
                       "gbak:restoring data for table URUNLER ",  "gbak:   600 records restored ",
                       "gbak:    restoring index URUNLER_BARKOD "}
        << TableRows{{"URUNLER", 600}, {"BOS", 0}, {"Küçük ad", 1}};
    QTest::newRow("figures before any table are nobody's")
        << QStringList{"gbak:5 records written"} << TableRows{};
}

void RestoreParts::verboseTableRows() {
    QFETCH(QStringList, lines);
    QFETCH(TableRows, expected);
    firebirdrestore::VerboseTableRows rows;
    for (const QString& line : lines)
        rows.add(line);
    QCOMPARE(rows.rows(), expected);
}

void RestoreParts::quotedIdentifier() {
    QCOMPARE(firebirdrestore::quotedIdentifier(QStringLiteral("URUNLER")),
             QStringLiteral("\"URUNLER\""));
    QCOMPARE(firebirdrestore::quotedIdentifier(QStringLiteral("Ad \"x\"")),
             QStringLiteral("\"Ad \"\"x\"\"\""));
}

void RestoreParts::extract_data() {
    QTest::addColumn<Damage>("damage");
    // Empty: the backup file comes out as it went in.
    QTest::addColumn<QString>("fault");

    QTest::newRow("intact") << Damage([](QByteArray&) {}) << QString();
    QTest::newRow("a flipped byte in the data")
        << Damage([](QByteArray& zip) { zip[centralHeader(zip) / 2] ^= 0x20; })
        << QStringLiteral("Arşiv bozuk: 2013.fbk CRC denetiminden geçmedi");
    QTest::newRow("both recorded CRCs changed alike") << Damage([](QByteArray& zip) {
        put<quint32>(zip, 14, 0x12345678);
        put<quint32>(zip, centralHeader(zip) + 16, 0x12345678);
    }) << QStringLiteral("Arşiv bozuk: 2013.fbk CRC denetiminden geçmedi (kayıtlı 12345678");
    QTest::newRow("local CRC differs")
        << Damage([](QByteArray& zip) { put<quint32>(zip, 14, 0x12345678); })
        << QStringLiteral("CRC denetiminden geçmedi");
    QTest::newRow("two entries announced") << Damage([](QByteArray& zip) {
        put<quint16>(zip, endRecord(zip) + 8, 2);
        put<quint16>(zip, endRecord(zip) + 10, 2);
    }) << QStringLiteral("Arşivde tek bir girdi olmalı; 2 girdi var.");
    QTest::newRow("another entry name") << Damage([](QByteArray& zip) {
        zip[centralHeader(zip) + 46] = 'X';
        zip[30] = 'X';
    }) << QStringLiteral("Arşivdeki girdi 2013.fbk değil: X013.fbk");
    QTest::newRow("cut short") << Damage([](QByteArray& zip) { zip.truncate(zip.size() / 2); })
                               << QStringLiteral("ZIP sonu kaydı yok");
    QTest::newRow("recorded size longer") << Damage([](QByteArray& zip) {
        const quint32 size = qFromLittleEndian<quint32>(zip.constData() + 22);
        put<quint32>(zip, 22, size + 1);
        put<quint32>(zip, centralHeader(zip) + 24, size + 1);
    }) << QStringLiteral("kayıtlı boyut");
}

void RestoreParts::extract() {
    QFETCH(Damage, damage);
    QFETCH(QString, fault);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("2013.fbk"));
    QByteArray content;
    // Text that compresses and random bytes that do not, over several read blocks.
    for (int i = 0; i < 20000; ++i)
        content += "satır " + QByteArray::number(i) + " şçğü\n";
    for (int i = 0; i < 50000; ++i)
        content += char(QRandomGenerator::global()->generate());
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const QString archive = dir.filePath(QStringLiteral("1001.zip"));
    QVERIFY(CreateZipfile(archive, source));
    QFile zip(archive);
    QVERIFY(zip.open(QIODevice::ReadWrite));
    QByteArray bytes = zip.readAll();
    damage(bytes);
    zip.resize(0);
    zip.seek(0);
    zip.write(bytes);
    zip.close();

    const QString target = dir.filePath(QStringLiteral("out.fbk"));
    try {
        const quint64 size = extractOnlyEntry(archive, QStringLiteral("2013.fbk"), target);
        QVERIFY2(fault.isEmpty(), "a damaged archive was accepted");
        QCOMPARE(size, quint64(content.size()));
        QFile out(target);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY(out.readAll() == content);
    } catch (const ArchiveFault& e) {
        const QString message = QString::fromStdString(e.what());
        QVERIFY2(!fault.isEmpty() && message.contains(fault), qPrintable(message));
        QVERIFY(!QFile::exists(target));
    }
}

// A listing of the server's folder as "name@minutes" (a file modified that many minutes after
// a fixed time), and the store's archives the restore sees there, newest first.
void RestoreParts::slotChoice_data() {
    QTest::addColumn<QStringList>("listing");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("both slots plain")
        << QStringList{"42-1.zip@1", "42-2.zip@2"} << QStringList{"42-2.zip", "42-1.zip"};
    QTest::newRow("both slots, one encrypted")
        << QStringList{"42-1.zip.age@3", "42-2.zip@2"} << QStringList{"42-1.zip.age", "42-2.zip"};
    QTest::newRow("a slot in both forms, encrypted newer")
        << QStringList{"42-1.zip@1", "42-1.zip.age@5"} << QStringList{"42-1.zip.age", "42-1.zip"};
    QTest::newRow("a slot in both forms, plain newer")
        << QStringList{"42-1.zip.age@1", "42-1.zip@5"} << QStringList{"42-1.zip", "42-1.zip.age"};
    QTest::newRow("a slot in both forms, the same time")
        << QStringList{"42-1.zip@4", "42-1.zip.age@4"} << QStringList{"42-1.zip.age", "42-1.zip"};
    QTest::newRow("leftovers, other stores, folders and look-alikes")
        << QStringList{"42-1.zip.age.part@9", "42-2.zip.eski@9", "420-1.zip@9",    "4-1.zip@9",
                       "42-3.zip@9",          "42-1.zip.age/@9", "42-1.zip.gpg@9", "42-2.zip.age@1"}
        << QStringList{"42-2.zip.age"};
}

void RestoreParts::slotChoice() {
    QFETCH(QStringList, listing);
    QFETCH(QStringList, expected);
    const QDateTime start(QDate(2026, 12, 14), QTime(9, 50), Qt::UTC);
    std::vector<RemoteEntry> entries;
    for (const QString& item : listing) {
        QString name = item.section(u'@', 0, 0);
        const bool folder = name.endsWith(u'/');
        if (folder)
            name.chop(1);
        entries.push_back({name, quint64(name.size()),
                           start.addSecs(60 * item.section(u'@', 1).toInt()), folder});
    }
    QStringList found;
    for (const CloudArchive& archive : slotArchives(entries, QStringLiteral("42"))) {
        QCOMPARE(archive.remotePath, slotnames::kFolder + archive.remotePath.section(u'/', -1));
        QCOMPARE(archive.encrypted(), archive.remotePath.endsWith(QStringLiteral(".age")));
        QCOMPARE(archive.slot, archive.remotePath.section(u'-', 1).left(1).toInt());
        QCOMPARE(archive.size, quint64(archive.remotePath.section(u'/', -1).size()));
        found << archive.remotePath.section(u'/', -1);
    }
    QCOMPARE(found, expected);
}

// Every damaged copy of the age table (a small file cut at every byte, one of three chunks cut
// around each boundary) fails with the check the table names and leaves nothing but the input;
// an intact one gives the plain bytes under the new name, readable by its owner alone.
void RestoreParts::decryption_data() {
    QTest::addColumn<QByteArray>("file");
    // The AgeError kind, or -1 when the copy is intact.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("plain");
    const AgeRecipient other = AgeIdentity::generate().recipient();
    for (const qsizetype size : {qsizetype(900), 3 * ageformat::chunkBytes}) {
        QByteArray plain(size, Qt::Uninitialized);
        QRandomGenerator(quint32(size))
            .fillRange(reinterpret_cast<quint32*>(plain.data()), size / 4);
        QBuffer in(&plain);
        in.open(QIODevice::ReadOnly);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        ageEncrypt(in, out, {m_identity.recipient(), other});
        const QByteArray file = out.data();
        QTest::addRow("%lld bytes, intact", qlonglong(size)) << file << -1 << plain;
        for (const agetest::Damage& damage : agetest::damages(file, size, size < 1000))
            QTest::addRow("%lld bytes, %s", qlonglong(size), qPrintable(damage.name))
                << damage.file << int(damage.kind) << plain;
    }
}

void RestoreParts::decryption() {
    QFETCH(QByteArray, file);
    QFETCH(int, kind);
    QFETCH(QByteArray, plain);
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("kopya.zip.age"));
    const QString output = dir.filePath(QStringLiteral("kopya.zip"));
    {
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    try {
        QCOMPARE(decryptToNewFile(input, {m_identity}, output), qint64(plain.size()));
        QCOMPARE(kind, -1);
    } catch (const AgeError& error) {
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"kopya.zip.age"});
        return;
    }
    QFile f(output);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), plain);
    QCOMPARE(f.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QVERIFY(isAgeFile(input));
    QVERIFY(!isAgeFile(output));
}

QTEST_GUILESS_MAIN(RestoreParts)
#include "test_restore_parts.moc"
