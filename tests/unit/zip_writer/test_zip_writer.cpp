// The one-entry archive of the backup: header fields, data, names, times, attributes, the ZIP64
// layout (reached through lowered thresholds) and the failure outcomes, each archive also read
// back by unzip, 7z, Python's zipfile and bsdtar.
#include "archive_check.h"
#include "cloud/zip_writer.h"
#include "tests/support/bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using ziptest::ExpectedEntry;
using ziptest::ListedEntry;

namespace {

// Text-like records: compresses well, as most of a database backup does.
QByteArray recordBytes(qsizetype size) {
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i) {
        bytes += QByteArray("URUN;") + QByteArray::number(i * 7919 % 100003) + ";Ürün adı " +
                 QByteArray::number(i % 97) + ";" + QByteArray::number(i * 3.25, 'f', 4) + "\n";
    }
    bytes.truncate(size);
    return bytes;
}

const QDateTime fixedTime(QDate(2024, 3, 15), QTime(13, 45, 58));
const ExpectedEntry fbkEntry{"2013.fbk", ziptest::dosTime(13, 45, 58),
                             ziptest::dosDate(2024, 3, 15)};

bool writeFile(const QString& path, const QByteArray& content,
               const QDateTime& modified = fixedTime) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.flush() && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

} // namespace

class ZipWriterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Local time must differ from UTC for the time fields to show which one was used.
    void initTestCase() {
        qputenv("TZ", "Europe/Istanbul");
        tzset();
    }

    void content_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("knownCrc"); // -1: checked against the inflated data only

        QTest::newRow("empty source") << QByteArray() << qint64(0);
        QTest::newRow("CRC-32 check string") << QByteArray("123456789") << qint64(0xCBF43926);
        QTest::newRow("exactly one read block") << recordBytes(16384) << qint64(-1);
        QTest::newRow("records, 3 MiB") << recordBytes(3 << 20) << qint64(-1);
        QTest::newRow("random, output buffer filled often") << seededBytes(600000, 7) << qint64(-1);
        QTest::newRow("runs of one byte") << QByteArray(5 << 20, 'x') << qint64(-1);
    }
    void content() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, knownCrc);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("db"));
        const QString source = dir.filePath("db/2013.fbk");
        const QString archive = dir.filePath("db/1234.zip");
        QVERIFY(writeFile(source, content));

        QVERIFY(CreateZipfile(archive, source));

        ziptest::ArchiveFacts facts;
        ziptest::verifyLayout(archive, source, fbkEntry, &facts);
        if (QTest::currentTestFailed()) {
            return;
        }
        if (knownCrc >= 0) {
            QCOMPARE(facts.crc, static_cast<quint32>(knownCrc));
        }
        ziptest::verifyWithReaders(archive, {{"2013.fbk", static_cast<quint64>(content.size())}});
    }

    // Only the last path component names the entry, in UTF-8, wherever the source lies.
    void entryName_data() {
        QTest::addColumn<QString>("sourcePath"); // below the temporary folder
        QTest::addColumn<bool>("relative");      // passed relative to the current folder
        QTest::addColumn<QString>("entryName");

        QTest::newRow("db folder, relative") << "db/2013.fbk" << true << "2013.fbk";
        QTest::newRow("nested folders, absolute") << "a/b c/d/2013.fbk" << false << "2013.fbk";
        QTest::newRow("no folder, relative") << "yedek.fbk" << true << "yedek.fbk";
        QTest::newRow("Turkish letters") << "db/Yedek ğüşİöç.fbk" << false << "Yedek ğüşİöç.fbk";
    }
    void entryName() {
        QFETCH(QString, sourcePath);
        QFETCH(bool, relative);
        QFETCH(QString, entryName);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString absolute = dir.filePath(sourcePath);
        QVERIFY(QDir().mkpath(QFileInfo(absolute).path()));
        QVERIFY(writeFile(absolute, recordBytes(40000)));
        const QString archive = dir.filePath("1234.zip");

        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const bool written = CreateZipfile(archive, relative ? sourcePath : absolute);
        QVERIFY(QDir::setCurrent(previous));
        QVERIFY(written);

        ExpectedEntry expected = fbkEntry;
        expected.name = entryName.toUtf8();
        ziptest::verifyLayout(archive, absolute, expected);
        if (QTest::currentTestFailed()) {
            return;
        }
        ziptest::verifyWithReaders(archive, {{entryName, 40000}});
    }

    // Local wall-clock time in two-second steps; years outside 1980 to 2107 give 0 and 0.
    void modificationTime_data() {
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<int>("dosTime");
        QTest::addColumn<int>("dosDate");

        QTest::newRow("even second")
            << QDateTime(QDate(2024, 3, 15), QTime(13, 45, 58)) << int(ziptest::dosTime(13, 45, 58))
            << int(ziptest::dosDate(2024, 3, 15));
        QTest::newRow("odd second rounds down")
            << QDateTime(QDate(2013, 12, 31), QTime(23, 59, 59))
            << int(ziptest::dosTime(23, 59, 58)) << int(ziptest::dosDate(2013, 12, 31));
        QTest::newRow("first DOS day") << QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0)) << 0
                                       << int(ziptest::dosDate(1980, 1, 1));
        QTest::newRow("last DOS year")
            << QDateTime(QDate(2107, 12, 31), QTime(22, 10, 4)) << int(ziptest::dosTime(22, 10, 4))
            << int(ziptest::dosDate(2107, 12, 31));
        QTest::newRow("before 1980") << QDateTime(QDate(1979, 12, 31), QTime(23, 59, 58)) << 0 << 0;
        QTest::newRow("long before 1980")
            << QDateTime(QDate(1970, 6, 1), QTime(12, 0, 0)) << 0 << 0;
        QTest::newRow("after 2107") << QDateTime(QDate(2108, 1, 1), QTime(0, 0, 0)) << 0 << 0;
    }
    void modificationTime() {
        QFETCH(QDateTime, modified);
        QFETCH(int, dosTime);
        QFETCH(int, dosDate);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath("2013.fbk");
        const QString archive = dir.filePath("1234.zip");
        QVERIFY(writeFile(source, recordBytes(1000), modified));
        QCOMPARE(QFileInfo(source).lastModified(), modified);

        QVERIFY(CreateZipfile(archive, source));

        ExpectedEntry expected = fbkEntry;
        expected.dosTime = static_cast<quint16>(dosTime);
        expected.dosDate = static_cast<quint16>(dosDate);
        ziptest::verifyLayout(archive, source, expected);
        if (QTest::currentTestFailed()) {
            return;
        }
        ziptest::verifyWithReaders(archive, {{"2013.fbk", 1000}});
    }

    // Archive (0x20) always; read-only (0x01) when the owner may not write the file.
    void attributes_data() {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<int>("attributes");

        QTest::newRow("writable") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup)
                                  << 0x20;
        QTest::newRow("read-only") << int(QFile::ReadOwner | QFile::ReadGroup) << 0x21;
        QTest::newRow("only others may write")
            << int(QFile::ReadOwner | QFile::WriteGroup | QFile::WriteOther) << 0x21;
    }
    void attributes() {
        QFETCH(int, permissions);
        QFETCH(int, attributes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath("2013.fbk");
        const QString archive = dir.filePath("1234.zip");
        QVERIFY(writeFile(source, recordBytes(5000)));
        QVERIFY(QFile::setPermissions(source, QFile::Permissions(permissions)));

        QVERIFY(CreateZipfile(archive, source));

        ExpectedEntry expected = fbkEntry;
        expected.externalAttributes = static_cast<quint32>(attributes);
        ziptest::verifyLayout(archive, source, expected);
        if (QTest::currentTestFailed()) {
            return;
        }
        ziptest::verifyWithReaders(archive, {{"2013.fbk", 5000}});
    }

    // The ZIP64 layout with the thresholds lowered onto a small source; the real sizes are
    // covered by test_zip_large_source. Offsets are relative to where the central directory
    // actually starts, so the boundary itself is tried.
    void zip64_data() {
        QTest::addColumn<qint64>("entrySizeThreshold");       // relative to the source size
        QTest::addColumn<qint64>("directoryOffsetThreshold"); // relative to the directory offset
        QTest::addColumn<bool>("zip64Entry");
        QTest::addColumn<bool>("zip64End");

        QTest::newRow("source size one below") << qint64(1) << qint64(1) << false << false;
        QTest::newRow("source size at threshold") << qint64(0) << qint64(100) << true << false;
        QTest::newRow("source size beyond") << qint64(-5000) << qint64(100) << true << false;
        QTest::newRow("directory at threshold") << qint64(1) << qint64(0) << false << true;
        QTest::newRow("directory beyond") << qint64(1) << qint64(-100) << false << true;
        QTest::newRow("both") << qint64(-1) << qint64(-1) << true << true;
    }
    void zip64() {
        QFETCH(qint64, entrySizeThreshold);
        QFETCH(qint64, directoryOffsetThreshold);
        QFETCH(bool, zip64Entry);
        QFETCH(bool, zip64End);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath("2013.fbk");
        const QString archive = dir.filePath("1234.zip");
        const QByteArray content = recordBytes(20000) + seededBytes(10000, 3);
        QVERIFY(writeFile(source, content));

        // The same archive with the extra field tells where the central directory would start.
        ExpectedEntry expected = fbkEntry;
        expected.zip64Entry = zip64Entry;
        QVERIFY(zipwriter::createZipfile(
            archive, source, {zip64Entry ? 0 : quint64(0xFFFFFFFF), quint64(0xFFFFFFFF)}));
        ziptest::ArchiveFacts facts;
        ziptest::verifyLayout(archive, source, expected, &facts);
        const quint64 directoryOffset = facts.directoryOffset;
        if (QTest::currentTestFailed()) {
            return;
        }

        const zipwriter::Zip64Thresholds thresholds{
            static_cast<quint64>(content.size() + entrySizeThreshold),
            static_cast<quint64>(static_cast<qint64>(directoryOffset) + directoryOffsetThreshold)};
        QVERIFY(zipwriter::createZipfile(archive, source, thresholds));

        expected.zip64End = zip64End;
        ziptest::verifyLayout(archive, source, expected);
        if (QTest::currentTestFailed()) {
            return;
        }
        ziptest::verifyWithReaders(archive, {{"2013.fbk", static_cast<quint64>(content.size())}});
    }

    // An earlier archive never survives, whether the new one gets an entry or stays empty.
    void replacesEarlierArchive_data() {
        QTest::addColumn<bool>("sourceExists");
        QTest::newRow("new archive with the entry") << true;
        QTest::newRow("empty archive, source missing") << false;
    }
    void replacesEarlierArchive() {
        QFETCH(bool, sourceExists);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath("2013.fbk");
        const QString archive = dir.filePath("1234.zip");
        QVERIFY(writeFile(source, recordBytes(1000)));
        QVERIFY(writeFile(dir.filePath("old.fbk"), seededBytes(300000, 11)));
        QVERIFY(CreateZipfile(archive, dir.filePath("old.fbk")));
        if (!sourceExists) {
            QVERIFY(QFile::remove(source));
        }

        QCOMPARE(CreateZipfile(archive, source), sourceExists);

        if (sourceExists) {
            ziptest::verifyLayout(archive, source, fbkEntry);
            if (QTest::currentTestFailed()) {
                return;
            }
            ziptest::verifyWithReaders(archive, {{"2013.fbk", 1000}});
        } else {
            ziptest::verifyEmptyArchive(archive);
            if (QTest::currentTestFailed()) {
                return;
            }
            ziptest::verifyWithReaders(archive, {});
        }
    }

    void failures_data() {
        QTest::addColumn<QString>("archivePath"); // below the temporary folder
        QTest::addColumn<QString>("sourcePath");  // below it too, unless absolute
        QTest::addColumn<quint64>("entrySizeThreshold");
        QTest::addColumn<QString>("outcome"); // "empty archive", "no archive" or "folder stays"

        const quint64 real = 0xFFFFFFFF;
        QTest::newRow("missing source") << "db/1234.zip"
                                        << "db/2013.fbk" << real << "empty archive";
        QTest::newRow("source is a folder") << "db/1234.zip"
                                            << "db" << real << "empty archive";
        // Reports size 0 yet yields bytes: read to its end, the source is not what it was.
        QTest::newRow("source changes while read")
            << "db/1234.zip"
            << "/proc/self/status" << real << "empty archive";
        // Incompressible data grows a little; past the threshold it no longer fits its field.
        QTest::newRow("compressed size outgrows its field")
            << "db/1234.zip"
            << "db/random.fbk" << quint64(100001) << "empty archive";
        QTest::newRow("missing db folder") << "nodb/1234.zip"
                                           << "db/2013.fbk" << real << "no archive";
        QTest::newRow("archive path is a folder") << "db/sub"
                                                  << "db/2013.fbk" << real << "folder stays";
    }
    void failures() {
        QFETCH(QString, archivePath);
        QFETCH(QString, sourcePath);
        QFETCH(quint64, entrySizeThreshold);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("db/sub/inside"));
        QVERIFY(writeFile(dir.filePath("db/random.fbk"), seededBytes(100000, 5)));
        if (sourcePath != "db/2013.fbk" || archivePath != "db/1234.zip") {
            QVERIFY(writeFile(dir.filePath("db/2013.fbk"), recordBytes(1000)));
        }
        const QString archive = dir.filePath(archivePath);

        QVERIFY(!zipwriter::createZipfile(archive, QDir(dir.path()).filePath(sourcePath),
                                          {entrySizeThreshold, 0xFFFFFFFF}));

        if (outcome == "empty archive") {
            ziptest::verifyEmptyArchive(archive);
            if (QTest::currentTestFailed()) {
                return;
            }
            ziptest::verifyWithReaders(archive, {});
        } else if (outcome == "no archive") {
            QVERIFY(!QFileInfo::exists(archive));
        } else {
            QVERIFY(QFileInfo(archive).isDir());
            QVERIFY(QFileInfo(archive + "/inside").isDir());
        }
    }
};

QTEST_GUILESS_MAIN(ZipWriterTest)
#include "test_zip_writer.moc"
