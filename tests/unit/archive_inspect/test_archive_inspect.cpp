// The header check the cloud report makes from an archive's first and last bytes: archives of
// the real writer (plain and ZIP64) are sound, and each kind of damage gets its own shape.
#include "cloud/archive_check.h"
#include "cloud/archive_inspect.h"
#include "cloud/zip_writer.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using archiveinspect::Shape;

// Lets Shape serve as a column type in shapes_data and as a QFETCH target in shapes.
Q_DECLARE_METATYPE(archiveinspect::Shape)

namespace {

// Size of each source file in bytes; shapes checks that a sound archive reports exactly this as
// its uncompressed size.
constexpr qsizetype kSourceSize = 30000;

// The writer's archive of a database file named name; zip64 forces the ZIP64 layout.
QByteArray written(const QString& name, bool zip64) {
    // The directory and everything in it are removed when this function returns, so the archive is
    // read fully into memory before then.
    QTemporaryDir dir;
    QFile source(dir.filePath(name));
    if (!source.open(QIODevice::WriteOnly))
        qFatal("cannot write the source");
    QByteArray data(kSourceSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i % 7 == 0 ? QRandomGenerator::global()->bounded(256) : 'a');
    source.write(data);
    source.close();
    const QString zip = dir.filePath(QStringLiteral("a.zip"));
    const bool made = zip64 ? zipwriter::createZipfile(zip, source.fileName(), {0, 0})
                            : CreateZipfile(zip, source.fileName());
    QFile archive(zip);
    if (!made || !archive.open(QIODevice::ReadOnly))
        qFatal("the writer failed");
    return archive.readAll();
}

// Writes value low byte first over four bytes at offset at, in a copy of bytes, so one field of a
// ZIP record can be damaged.
QByteArray patched32(QByteArray bytes, qsizetype at, quint32 value) {
    qToLittleEndian(value, bytes.data() + at);
    return bytes;
}

// Gives the inspector only the whole size, the first kHeadBytes and the last kTailBytes, with
// "2013.fbk" as the entry name it expects.
archiveinspect::Finding inspect(const QByteArray& bytes) {
    return archiveinspect::inspect(quint64(bytes.size()), bytes.left(archiveinspect::kHeadBytes),
                                   bytes.right(archiveinspect::kTailBytes), "2013.fbk");
}

} // namespace

class TestArchiveInspect : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shapes_data();
    void shapes();
    void holdsFile_data();
    void holdsFile();
};

void TestArchiveInspect::shapes_data() {
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<Shape>("shape");
    // Both archives come from the real writer and hold the entry name the inspector expects, so
    // any damage below is the only difference.
    const QByteArray plain = written(QStringLiteral("2013.fbk"), false);
    const QByteArray zip64 = written(QStringLiteral("2013.fbk"), true);
    // Offset of the end of central directory record, which is 22 bytes long when the archive has
    // no comment.
    const qsizetype end = plain.size() - 22;
    QTest::newRow("sound") << plain << Shape::Sound;
    QTest::newRow("sound, ZIP64") << zip64 << Shape::Sound;
    QTest::newRow("empty") << QByteArray() << Shape::Cut;
    QTest::newRow("cut by one byte") << plain.left(plain.size() - 1) << Shape::Cut;
    // Keeps everything except the 22-byte end record.
    QTest::newRow("cut before the end record") << plain.left(end) << Shape::Cut;
    QTest::newRow("cut in the data") << plain.left(plain.size() / 2) << Shape::Cut;
    // Twelve bytes stop inside the fixed 30-byte local file header.
    QTest::newRow("cut in the local header") << plain.left(12) << Shape::Cut;
    QTest::newRow("ZIP64 cut") << zip64.left(zip64.size() - 22) << Shape::Cut;
    // The explicit length keeps the bytes after the embedded NUL.
    QTest::newRow("not a ZIP") << QByteArray("MZ\x90\0 just a program", 20) << Shape::NotZip;
    // The name carries escape and bell characters; shapes also checks that none of them reaches
    // the detail text unprintable.
    QTest::newRow("entry name with a terminal escape")
        << written(QStringLiteral("\x1b[2J\x1b]0;x\a.fbk"), false) << Shape::WrongEntries;
    QTest::newRow("another entry name")
        << written(QStringLiteral("2014.fbk"), false) << Shape::WrongEntries;
    // Entry counts on this disk and in all.
    QTest::newRow("two entries counted")
        << patched32(plain, end + 8, 0x00020002) << Shape::WrongEntries;
    // The four bytes at end+16 give where the central directory starts; one less points a byte too
    // early.
    QTest::newRow("directory elsewhere")
        << patched32(plain, end + 16, qFromLittleEndian<quint32>(plain.constData() + end + 16) - 1)
        << Shape::SizesDisagree;
    // Offset 14 of the local header is its CRC-32; flipping the lowest bit makes it differ from
    // the CRC in the central directory.
    QTest::newRow("other CRC in the local header")
        << patched32(plain, 14, qFromLittleEndian<quint32>(plain.constData() + 14) ^ 1)
        << Shape::SizesDisagree;
    // Start of the central directory entry, read from the end record; offset 20 in that entry is
    // its compressed size.
    const qsizetype central = qsizetype(qFromLittleEndian<quint32>(plain.constData() + end + 16));
    QTest::newRow("compressed size misstated")
        << patched32(plain, central + 20,
                     qFromLittleEndian<quint32>(plain.constData() + central + 20) + 1)
        << Shape::SizesDisagree;
    // The four bytes at end+18 are the high half of the directory offset and the comment length;
    // OR with 0x00010000 turns a comment length of 0 into 1 while no comment byte follows.
    QTest::newRow("comment in the end record")
        << patched32(plain, end + 18,
                     qFromLittleEndian<quint32>(plain.constData() + end + 18) | 0x00010000)
        << Shape::SizesDisagree;
}

void TestArchiveInspect::shapes() {
    QFETCH(QByteArray, archive);
    QFETCH(Shape, shape);
    const archiveinspect::Finding finding = inspect(archive);
    QVERIFY2(finding.shape == shape, qPrintable(archiveinspect::shapeText(finding.shape) +
                                                QStringLiteral(": ") + finding.detail));
    // Only a sound finding may have an empty detail; every other shape must explain itself.
    QCOMPARE(finding.detail.isEmpty(), shape == Shape::Sound);
    // Each detail character must be printable, so escape characters from an entry name never pass
    // into the report.
    for (const QChar c : finding.detail)
        QVERIFY2(c.isPrint(), qPrintable(finding.detail.toUtf8().toHex()));
    if (shape == Shape::Sound)
        QCOMPARE(finding.uncompressedSize, quint64(kSourceSize));
}

void TestArchiveInspect::holdsFile_data() {
    QTest::addColumn<bool>("zip64");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("holds");
    // Each change runs for both layouts, giving eight rows; the second set of names starts with
    // "ZIP64, ".
    for (const bool zip64 : {false, true}) {
        const char* layout = zip64 ? "ZIP64, " : "";
        QTest::addRow("%sas written", layout) << zip64 << "" << true;
        QTest::addRow("%ssource grown since", layout) << zip64 << "grow" << false;
        QTest::addRow("%scut", layout) << zip64 << "cut" << false;
        QTest::addRow("%ssource renamed", layout) << zip64 << "rename" << false;
    }
}

// The backup's own check after packing: the archive holds the file as it lies there now.
void TestArchiveInspect::holdsFile() {
    QFETCH(bool, zip64);
    QFETCH(QString, change);
    QFETCH(bool, holds);
    QTemporaryDir dir;
    QString source = dir.filePath(QStringLiteral("2013.fbk"));
    const QString zip = dir.filePath(QStringLiteral("2013.zip"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The source is 30000 'b' bytes, archived under the name 2013.fbk before any change is made.
    file.write(QByteArray(kSourceSize, 'b'));
    file.close();
    QVERIFY(zip64 ? zipwriter::createZipfile(zip, source, {0, 0}) : CreateZipfile(zip, source));
    if (change == QLatin1String("grow")) {
        // Appending one byte after packing makes the file on disk differ from the one in the
        // archive.
        QVERIFY(file.open(QIODevice::Append));
        file.write("x");
        file.close();
    } else if (change == QLatin1String("cut")) {
        QFile archive(zip);
        // Drops the archive's last byte, which lies in the end of central directory record.
        QVERIFY(archive.resize(archive.size() - 1));
    } else if (change == QLatin1String("rename")) {
        const QString renamed = dir.filePath(QStringLiteral("2014.fbk"));
        QVERIFY(QFile::rename(source, renamed));
        // Points the check at the renamed file, whose name no longer matches the archive's entry.
        source = renamed;
    }
    // Only the unchanged row expects the archive to hold the file.
    QCOMPARE(archiveHoldsFile(zip, source), holds);
}

QTEST_GUILESS_MAIN(TestArchiveInspect)
#include "test_archive_inspect.moc"
