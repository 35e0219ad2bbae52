#include "archive_check.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <vector>
#include <zlib.h>

namespace ziptest {

namespace {

// Little-endian fields of one record, compared by name; mismatches are collected so that one
// failure lists every wrong field.
class RecordReader {
public:
    RecordReader(const QByteArray& data, qint64 offset, QString record, QStringList& problems)
        : m_data(data), m_pos(offset), m_record(std::move(record)), m_problems(problems) {}

    quint64 take(int width) {
        if (m_pos < 0 || m_pos + width > m_data.size()) {
            m_problems << QStringLiteral("%1 runs past the end of the file").arg(m_record);
            m_pos = m_data.size();
            return 0;
        }
        quint64 value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = (value << 8) | static_cast<quint8>(m_data[m_pos + i]);
        }
        m_pos += width;
        return value;
    }
    void expect(const char* field, int width, quint64 expected) {
        const quint64 actual = take(width);
        if (actual != expected) {
            m_problems << QStringLiteral("%1 %2: 0x%3, expected 0x%4")
                              .arg(m_record, QLatin1String(field))
                              .arg(actual, 0, 16)
                              .arg(expected, 0, 16);
        }
    }
    void expectBytes(const char* field, const QByteArray& expected) {
        const QByteArray actual = m_data.mid(m_pos, expected.size());
        m_pos += expected.size();
        if (actual != expected) {
            m_problems << QStringLiteral("%1 %2: \"%3\", expected \"%4\"")
                              .arg(m_record, QLatin1String(field), QString::fromUtf8(actual),
                                   QString::fromUtf8(expected));
        }
    }
    qint64 pos() const { return m_pos; }

private:
    const QByteArray& m_data;
    qint64 m_pos;
    QString m_record;
    QStringList& m_problems;
};

struct Inflated {
    QString problem;
    quint32 crc = 0;
    quint64 consumed = 0;
};

// Inflates the raw deflate data from `offset` and compares it with the source as it streams.
Inflated inflateAgainst(const QByteArray& archive, qint64 offset, const QString& sourcePath) {
    Inflated result;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        result.problem = QStringLiteral("cannot open the source ") + sourcePath;
        return result;
    }
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        result.problem = QStringLiteral("inflateInit2 failed");
        return result;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.constData() + offset));
    z.avail_in = static_cast<uInt>(archive.size() - offset);
    std::vector<char> out(1 << 20);
    result.crc = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc != Z_STREAM_END && result.problem.isEmpty()) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            result.problem = QStringLiteral("inflate: ") + QString::fromLatin1(z.msg ? z.msg : "?");
            break;
        }
        const qint64 produced = static_cast<qint64>(out.size() - z.avail_out);
        const QByteArray expected = source.read(produced);
        if (expected != QByteArray::fromRawData(out.data(), produced)) {
            result.problem = QStringLiteral("inflated data differs from the source near byte %1")
                                 .arg(z.total_out);
        }
        result.crc = crc32(result.crc, reinterpret_cast<const Bytef*>(out.data()),
                           static_cast<uInt>(produced));
    }
    if (result.problem.isEmpty() && !source.atEnd()) {
        result.problem = QStringLiteral("inflated data ends before the source");
    }
    result.consumed = z.total_in;
    inflateEnd(&z);
    return result;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Run {
    int exitCode = -1;
    QString output;
};

Run run(const QString& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1) ||
        process.exitStatus() != QProcess::NormalExit) {
        return {-1, program + QStringLiteral(" did not run: ") + process.errorString()};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

QString describe(const QList<ListedEntry>& entries) {
    QStringList parts;
    for (const ListedEntry& e : entries) {
        parts << QStringLiteral("%1 (%2 bytes)").arg(e.name).arg(e.size);
    }
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

QList<ListedEntry> matches(const QString& text, const QRegularExpression& line, int nameGroup,
                           int sizeGroup) {
    QList<ListedEntry> entries;
    for (const QString& l : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch()) {
            entries << ListedEntry{m.captured(nameGroup), m.captured(sizeGroup).toULongLong()};
        }
    }
    return entries;
}

bool isAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() > 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace

void verifyLayout(const QString& archivePath, const QString& sourcePath, const ExpectedEntry& e,
                  ArchiveFacts* reported) {
    ArchiveFacts facts;
    const QByteArray archive = readAll(archivePath);
    const quint64 size = static_cast<quint64>(QFileInfo(sourcePath).size());
    const quint16 version = e.zip64Entry ? 45 : 20;
    const int extraLength = e.zip64Entry ? 20 : 0;
    QStringList problems;

    RecordReader local(archive, 0, QStringLiteral("local header"), problems);
    local.expect("signature", 4, 0x04034b50);
    local.expect("version needed", 2, version);
    local.expect("flags", 2, 0x0800);
    local.expect("method", 2, 8);
    local.expect("time", 2, e.dosTime);
    local.expect("date", 2, e.dosDate);
    facts.crc = static_cast<quint32>(local.take(4));
    if (e.zip64Entry) {
        local.expect("compressed size", 4, 0xFFFFFFFF);
        local.expect("uncompressed size", 4, 0xFFFFFFFF);
    } else {
        facts.compressedSize = local.take(4);
        local.expect("uncompressed size", 4, size);
    }
    local.expect("name length", 2, static_cast<quint64>(e.name.size()));
    local.expect("extra length", 2, static_cast<quint64>(extraLength));
    local.expectBytes("name", e.name);
    if (e.zip64Entry) {
        local.expect("ZIP64 extra id", 2, 0x0001);
        local.expect("ZIP64 extra size", 2, 16);
        local.expect("ZIP64 uncompressed size", 8, size);
        facts.compressedSize = local.take(8);
    }
    const qint64 dataOffset = local.pos();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    const Inflated inflated = inflateAgainst(archive, dataOffset, sourcePath);
    QVERIFY2(inflated.problem.isEmpty(), qPrintable(inflated.problem));
    QCOMPARE(inflated.consumed, facts.compressedSize);
    QCOMPARE(facts.crc, inflated.crc);

    facts.directoryOffset = static_cast<quint64>(dataOffset) + facts.compressedSize;
    RecordReader central(archive, static_cast<qint64>(facts.directoryOffset),
                         QStringLiteral("central header"), problems);
    central.expect("signature", 4, 0x02014b50);
    central.expect("version made by", 2, 20);
    central.expect("version needed", 2, version);
    central.expect("flags", 2, 0x0800);
    central.expect("method", 2, 8);
    central.expect("time", 2, e.dosTime);
    central.expect("date", 2, e.dosDate);
    central.expect("crc", 4, facts.crc);
    central.expect("compressed size", 4, e.zip64Entry ? 0xFFFFFFFF : facts.compressedSize);
    central.expect("uncompressed size", 4, e.zip64Entry ? 0xFFFFFFFF : size);
    central.expect("name length", 2, static_cast<quint64>(e.name.size()));
    central.expect("extra length", 2, static_cast<quint64>(extraLength));
    central.expect("comment length", 2, 0);
    central.expect("disk number start", 2, 0);
    central.expect("internal attributes", 2, 0);
    central.expect("external attributes", 4, e.externalAttributes);
    central.expect("local header offset", 4, 0);
    central.expectBytes("name", e.name);
    if (e.zip64Entry) {
        central.expect("ZIP64 extra id", 2, 0x0001);
        central.expect("ZIP64 extra size", 2, 16);
        central.expect("ZIP64 uncompressed size", 8, size);
        central.expect("ZIP64 compressed size", 8, facts.compressedSize);
    }
    const quint64 directorySize = static_cast<quint64>(central.pos()) - facts.directoryOffset;

    qint64 endOffset = central.pos();
    if (e.zip64End) {
        RecordReader end64(archive, endOffset, QStringLiteral("ZIP64 end record"), problems);
        end64.expect("signature", 4, 0x06064b50);
        end64.expect("record size", 8, 44);
        end64.expect("version made by", 2, 45);
        end64.expect("version needed", 2, 45);
        end64.expect("disk number", 4, 0);
        end64.expect("directory disk", 4, 0);
        end64.expect("entries on disk", 8, 1);
        end64.expect("entries", 8, 1);
        end64.expect("directory size", 8, directorySize);
        end64.expect("directory offset", 8, facts.directoryOffset);
        RecordReader locator(archive, end64.pos(), QStringLiteral("ZIP64 locator"), problems);
        locator.expect("signature", 4, 0x07064b50);
        locator.expect("end record disk", 4, 0);
        locator.expect("end record offset", 8, static_cast<quint64>(endOffset));
        locator.expect("disks", 4, 1);
        endOffset = locator.pos();
    }
    RecordReader end(archive, endOffset, QStringLiteral("end record"), problems);
    end.expect("signature", 4, 0x06054b50);
    end.expect("disk number", 2, 0);
    end.expect("directory disk", 2, 0);
    end.expect("entries on disk", 2, e.zip64End ? 0xFFFF : 1);
    end.expect("entries", 2, e.zip64End ? 0xFFFF : 1);
    end.expect("directory size", 4, e.zip64End ? 0xFFFFFFFF : directorySize);
    end.expect("directory offset", 4, e.zip64End ? 0xFFFFFFFF : facts.directoryOffset);
    end.expect("comment length", 2, 0);
    if (end.pos() != archive.size()) {
        problems << QStringLiteral("%1 bytes after the end record").arg(archive.size() - end.pos());
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    if (reported) {
        *reported = facts;
    }
}

void verifyEmptyArchive(const QString& archivePath) {
    const QByteArray archive = readAll(archivePath);
    QCOMPARE(archive.size(), 22);
    QStringList problems;
    RecordReader end(archive, 0, QStringLiteral("end record"), problems);
    end.expect("signature", 4, 0x06054b50);
    end.expect("disk number", 2, 0);
    end.expect("directory disk", 2, 0);
    end.expect("entries on disk", 2, 0);
    end.expect("entries", 2, 0);
    end.expect("directory size", 4, 0);
    end.expect("directory offset", 4, 0);
    end.expect("comment length", 2, 0);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void verifyWithReaders(const QString& archivePath, const QList<ListedEntry>& expected) {
    const QString want = describe(expected);

    // unzip calls an archive without entries "empty" and exits with its warning status 1.
    const Run unzipTest = run(QStringLiteral("unzip"), {QStringLiteral("-t"), archivePath});
    const bool unzipEmpty = unzipTest.output.contains(QLatin1String("zipfile is empty"));
    QVERIFY2(unzipTest.exitCode == 0 ||
                 (expected.isEmpty() && unzipEmpty && unzipTest.exitCode == 1),
             qPrintable(unzipTest.output));
    const Run unzipList = run(QStringLiteral("unzip"), {QStringLiteral("-l"), archivePath});
    QList<ListedEntry> unzipEntries = matches(
        unzipList.output,
        QRegularExpression(QStringLiteral(R"(^\s*(\d+)\s+\d{4}-\d\d-\d\d \d\d:\d\d   (.+)$)")), 2,
        1);
    // Debian's unzip 6.0 passes names of entries made on MS-DOS through its OEM code page even
    // when the UTF-8 flag is set, so only ASCII names can be compared there.
    for (qsizetype i = 0; i < unzipEntries.size() && i < expected.size(); ++i) {
        if (!isAscii(expected[i].name)) {
            unzipEntries[i].name = expected[i].name;
        }
    }
    QVERIFY2(describe(unzipEntries) == want,
             qPrintable(QStringLiteral("unzip lists ") + describe(unzipEntries) +
                        QLatin1Char('\n') + unzipList.output));

    const Run sevenTest = run(QStringLiteral("7z"), {QStringLiteral("t"), archivePath});
    QVERIFY2(sevenTest.exitCode == 0 &&
                 sevenTest.output.contains(QLatin1String("Everything is Ok")) &&
                 !sevenTest.output.contains(QLatin1String("WARNING"), Qt::CaseInsensitive),
             qPrintable(sevenTest.output));
    const Run sevenList =
        run(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), archivePath});
    QVERIFY2(sevenList.exitCode == 0, qPrintable(sevenList.output));
    const QString entriesPart = sevenList.output.section(QStringLiteral("\n----------\n"), 1);
    QList<ListedEntry> sevenEntries;
    QString currentPath;
    for (const QString& l : entriesPart.split(QLatin1Char('\n'))) {
        if (l.startsWith(QLatin1String("Path = "))) {
            currentPath = l.mid(7);
        } else if (l.startsWith(QLatin1String("Size = "))) {
            sevenEntries << ListedEntry{currentPath, l.mid(7).toULongLong()};
        }
    }
    QVERIFY2(describe(sevenEntries) == want,
             qPrintable(QStringLiteral("7z lists ") + describe(sevenEntries)));

    const Run python =
        run(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import json, sys, zipfile\n"
                 "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                 "    print(json.dumps({'bad': z.testzip(),\n"
                 "        'entries': [[i.filename, i.file_size] for i in z.infolist()]}))\n"),
             archivePath});
    QVERIFY2(python.exitCode == 0, qPrintable(python.output));
    const QJsonObject report = QJsonDocument::fromJson(python.output.toUtf8()).object();
    QVERIFY2(report.value(QLatin1String("bad")).isNull(), qPrintable(python.output));
    QList<ListedEntry> pythonEntries;
    for (const QJsonValue& v : report.value(QLatin1String("entries")).toArray()) {
        const QJsonArray pair = v.toArray();
        pythonEntries << ListedEntry{pair.at(0).toString(),
                                     static_cast<quint64>(pair.at(1).toDouble())};
    }
    QVERIFY2(describe(pythonEntries) == want,
             qPrintable(QStringLiteral("zipfile lists ") + describe(pythonEntries)));

    const Run bsdtar = run(QStringLiteral("bsdtar"), {QStringLiteral("-tvf"), archivePath});
    QVERIFY2(bsdtar.exitCode == 0, qPrintable(bsdtar.output));
    const QList<ListedEntry> bsdtarEntries =
        matches(bsdtar.output,
                QRegularExpression(
                    QStringLiteral(R"(^\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\d+\s+\S+\s(.+)$)")),
                2, 1);
    QVERIFY2(describe(bsdtarEntries) == want,
             qPrintable(QStringLiteral("bsdtar lists ") + describe(bsdtarEntries) +
                        QLatin1Char('\n') + bsdtar.output));
}

} // namespace ziptest
