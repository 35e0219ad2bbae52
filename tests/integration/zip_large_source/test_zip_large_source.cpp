// A source past the 32-bit size fields, with the real thresholds: ZIP64 extra field and version
// 45, read back by unzip, 7z, Python's zipfile and bsdtar. The source is sparse; two random
// blocks keep the data check honest.
#include "archive_check.h"
#include "cloud/zip_writer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 fourGiB = qint64(1) << 32;
constexpr qint64 blockSize = 1 << 20;

QByteArray randomBlock(quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(blockSize, Qt::Uninitialized);
    for (char& b : bytes) {
        b = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

} // namespace

class ZipLargeSourceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sourceOfFourGiBAndMore() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("db"));
        const QString source = dir.filePath("db/2013.fbk");
        const QString archive = dir.filePath("db/1234.zip");
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(fourGiB));
            QVERIFY(file.seek(fourGiB / 2));
            QVERIFY(file.write(randomBlock(1)) == blockSize);
            QVERIFY(file.seek(fourGiB));
            QVERIFY(file.write(randomBlock(2)) == blockSize);
            QVERIFY(file.flush());
            QVERIFY(file.setFileTime(QDateTime(QDate(2025, 11, 2), QTime(3, 30, 0)),
                                     QFileDevice::FileModificationTime));
        }
        const quint64 size = static_cast<quint64>(fourGiB + blockSize);
        QCOMPARE(static_cast<quint64>(QFileInfo(source).size()), size);

        QVERIFY(CreateZipfile(archive, source));

        ziptest::ExpectedEntry expected{"2013.fbk", ziptest::dosTime(3, 30, 0),
                                        ziptest::dosDate(2025, 11, 2)};
        expected.zip64Entry = true;
        // Sparse data compresses to a few MB: the central directory stays below 4 GiB.
        expected.zip64End = false;
        ziptest::verifyLayout(archive, source, expected);
        if (QTest::currentTestFailed()) {
            return;
        }
        ziptest::verifyWithReaders(archive, {{"2013.fbk", size}});
    }
};

QTEST_GUILESS_MAIN(ZipLargeSourceTest)
#include "test_zip_large_source.moc"
