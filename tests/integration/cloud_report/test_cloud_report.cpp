// The report program against the local SSH server: a folder of stores in every state the report
// knows, their verdicts, the exit codes, the JSON, Prometheus text and the documented alert rules
// checked by promtool, names planted to mislead it, a host key that does not match refused
// before any login, and encrypted copies (made by the age tool and by ours) checked without their
// key and, deeply, with it.
#include "cloud/age/age_encryptor.h"
#include "cloud/age/age_format.h"
#include "cloud/age/identity_file.h"
#include "cloud/zip_writer.h"
#include "integration/sftp_client/sftp_test_support.h"
#include "tests/support/age_bytes.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>
#include <zlib.h>

using namespace sftptest;

namespace {

// The report program in the build tree; every test runs it as a separate process.
const QString kProgram = QStringLiteral(QD_BINARY_DIR "/tools/qdbulutrapor/qdbulutrapor");

// One run of the program: its exit code, standard output as bytes, and standard error decoded as
// UTF-8.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// Waits up to 300 s; a program that does not finish ends the whole test binary with qFatal rather
// than failing one function.
Run runReport(const QStringList& arguments) {
    QProcess p;
    p.start(kProgram, arguments);
    if (!p.waitForFinished(300000))
        qFatal("qdbulutrapor did not finish");
    // A crash is reported as -1, so it can never match an expected exit code.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            QString::fromUtf8(p.readAllStandardError())};
}

// Random bytes, so archives of them differ between calls and the writer cannot shrink them much:
// archive(20000) stays about that size.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// The modification time is set to now minus seconds; the report judges a copy's age from that
// time. A failed check here returns only from this helper.
void setAge(const QString& path, qint64 seconds) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds),
                             QFileDevice::FileModificationTime));
}

// Little-endian, low byte first, as ZIP records require.
void put16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xFF)).append(char(v >> 8));
}
// The low 16 bits first, then the high, giving a little-endian 32-bit field.
void put32(QByteArray& out, quint32 v) {
    put16(out, quint16(v & 0xFFFF));
    put16(out, quint16(v >> 16));
}

// A stored ZIP archive of the given entries, as another tool would write one; compressedDelta
// misstates the first entry's compressed size in the central directory.
QByteArray storedZip(const QList<QPair<QByteArray, QByteArray>>& entries,
                     qint64 compressedDelta = 0) {
    // Local headers and data go into out; the central directory is built beside it and appended
    // after the last entry.
    QByteArray out;
    QByteArray directory;
    for (const auto& [name, data] : entries) {
        // The CRC-32 of the data from zlib, written to both headers as a stored entry needs.
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        // Where this entry's local header starts, recorded in its central directory record.
        const quint32 offset = quint32(out.size());
        // Local header: signature, version 20, no flags, method 0 (stored), zero time and date.
        put32(out, 0x04034b50);
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        // Compressed and uncompressed sizes are equal, since stored data is not compressed.
        put32(out, crc), put32(out, quint32(data.size())), put32(out, quint32(data.size()));
        put16(out, quint16(name.size())), put16(out, 0);
        out += name + data;
        // Central directory record: signature, versions made by and needed, flags, method, time,
        // date.
        put32(directory, 0x02014b50);
        put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0);
        put32(directory, crc);
        // The delta applies only while the directory holds less than 50 bytes, which is during the
        // first record: at this point it holds 20. A 5000-byte entry with delta -100 thus has 4900
        // in the directory and 5000 in its local header.
        put32(directory, quint32(data.size() + (directory.size() < 50 ? compressedDelta : 0)));
        put32(directory, quint32(data.size()));
        // Name length, then zero extra, comment, disk, internal and external attribute fields,
        // then the local header's offset.
        put16(directory, quint16(name.size())), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
        directory += name;
    }
    // The directory starts where the last entry's data ends.
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    // End record: signature, two disk numbers of 0, then the entry count for this disk and in
    // total.
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, quint16(entries.size())),
        put16(out, quint16(entries.size()));
    // Directory size, its offset, and a comment length of 0.
    put32(out, quint32(directory.size())), put32(out, directoryOffset), put16(out, 0);
    return out;
}

// The states a store's files can be in on the server.
enum class Kind {
    Fresh,
    Stale,
    Old,
    Shrunk,
    Cut,
    TwoEntries,
    NotZip,
    Leftover,
    ListedMissing,
    SizesDisagree,
    WrongName,
    OnlyLeftover
};

// One folder on the server that the report reads, plus a scratch folder where archives are built;
// each instance has its own folder, so tests do not see each other's files.
class Stores {
public:
    Stores() {
        if (!m_source.isValid())
            qFatal("no temporary folder");
    }
    const RemoteFolder& folder() const { return m_folder; }

    // The archive as the backup service writes it, of a database of the given size.
    QByteArray archive(qsizetype size) {
        const QString source = m_source.filePath(QStringLiteral("2013.fbk"));
        const QString zip = m_source.filePath(QStringLiteral("a.zip"));
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(randomBytes(size)) != size)
            qFatal("cannot write the source");
        file.close();
        if (!CreateZipfile(zip, source))
            qFatal("the writer failed");
        QFile made(zip);
        made.open(QIODevice::ReadOnly);
        return made.readAll();
    }

    // Writes the bytes under the name in the server folder and backdates the file by ageSeconds.
    void place(const QString& name, const QByteArray& bytes, qint64 ageSeconds) {
        QFile file(m_folder.file(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        file.close();
        setAge(m_folder.file(name), ageSeconds);
    }

    // Puts store id's files on the server in the state kind names.
    void add(const QString& id, Kind kind) {
        // A store's copies are two slots named id-1.zip and id-2.zip; the report reports them in
        // that order.
        const QString one = id + QStringLiteral("-1.zip");
        const QString two = id + QStringLiteral("-2.zip");
        const qint64 hour = 3600;
        switch (kind) {
        case Kind::Fresh:
            // Newest copy 1 h old, the other 25 h, both sound: verdict ok.
            place(one, archive(20000), 1 * hour);
            place(two, archive(21000), 25 * hour);
            break;
        case Kind::Stale:
            // Newest 30 h old, past the warning age: the report words it "1 g 6 sa".
            place(one, archive(20000), 30 * hour);
            place(two, archive(20000), 54 * hour);
            break;
        case Kind::Old:
            // One copy 8 days old, past the critical age.
            place(one, archive(20000), 8 * 24 * hour);
            break;
        case Kind::Shrunk:
            // The newest archive holds 6000 random bytes against 20000 in the older one, a drop of
            // about 70 %.
            place(one, archive(6000), 1 * hour);
            place(two, archive(20000), 25 * hour);
            break;
        case Kind::Cut:
            // The first 12000 bytes of a whole archive, so its end records are missing.
            place(one, archive(20000).left(12000), 1 * hour);
            place(two, archive(20000), 25 * hour);
            break;
        case Kind::TwoEntries:
            // A stored ZIP with a second entry beside the backup.
            place(one,
                  storedZip({{"2013.fbk", randomBytes(5000)}, {"notlar.txt", randomBytes(100)}}),
                  1 * hour);
            break;
        case Kind::NotZip:
            // Random bytes starting with "MZ" instead of a ZIP header.
            place(one, randomBytes(9000).prepend("MZ"), 1 * hour);
            break;
        case Kind::Leftover:
            place(one, archive(20000), 1 * hour);
            place(two, archive(20000), 25 * hour);
            // Two sound slots plus a partial .part file beside them: a warning naming that file.
            place(one + QStringLiteral(".part"), archive(20000).left(4000), 1 * hour);
            break;
        case Kind::ListedMissing:
            // Nothing on the server; only the list file names this store.
            break;
        case Kind::SizesDisagree:
            // The central directory gives the entry 100 bytes fewer than its local header.
            place(one, storedZip({{"2013.fbk", randomBytes(5000)}}, -100), 1 * hour);
            break;
        case Kind::WrongName:
            // The single entry is named 2014.fbk instead of 2013.fbk.
            place(one, storedZip({{"2014.fbk", randomBytes(5000)}}), 1 * hour);
            break;
        case Kind::OnlyLeftover:
            // A whole archive under a .eski name, which the report counts as no slot: "yedek yok".
            place(one + QStringLiteral(".eski"), archive(20000), 1 * hour);
            break;
        }
    }

private:
    RemoteFolder m_folder;
    QTemporaryDir m_source;
};

// A settings file for the shared server, as a store's qdayarlar.ini holds it.
class Settings {
public:
    // Writes a [BULUT] section with the shared test server's address, port, user and password,
    // taken from setting().
    Settings() {
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write settings");
        file.write(QStringLiteral("[BULUT]\nSUNUCU=%1\nPORT=%2\nKULLANICI=%3\nSIFRE=%4\n")
                       .arg(setting(QStringLiteral("SUNUCU")), setting(QStringLiteral("PORT")),
                            setting(QStringLiteral("KULLANICI")), setting(QStringLiteral("SIFRE")))
                       .toUtf8());
    }
    // The settings file lives in its own temporary folder; file() gives other paths in it for
    // lists and outputs.
    QString path() const { return m_dir.filePath(QStringLiteral("qdayarlar.ini")); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// A character a terminal acts on, other than the line ends of the output itself.
bool holdsControl(const QByteArray& utf8) {
    // Decodes the text and looks for any character Qt counts as not printable; the newline is
    // allowed since the output is line based.
    for (const QChar c : QString::fromUtf8(utf8))
        if (c != u'\n' && !c.isPrint())
            return true;
    return false;
}

// promtool with the given arguments: its exit code and what it printed.
QPair<int, QByteArray> promtool(const QStringList& arguments, const QByteArray& input = {}) {
    // Merged channels, so the returned text holds promtool's complaints whether it writes them to
    // output or error.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("promtool"), arguments);
    // A promtool that does not start within 30 s ends the test binary with a hint where to install
    // it.
    if (!p.waitForStarted(30000))
        qFatal("promtool missing (scripts/packages/sshd.txt installs it)");
    // Input goes to standard input and the channel is closed, so promtool sees its end.
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        qFatal("promtool did not finish");
    return {p.exitCode(), p.readAll()};
}

// plain encrypted to recipient by the format's reference tool; armored when asked.
QByteArray encryptedByAge(const QByteArray& plain, const AgeRecipient& recipient,
                          bool armored = false) {
    // -r gives the recipient; -a asks for the armored text form.
    QStringList arguments{QStringLiteral("-r"), QString::fromLatin1(recipient.toString())};
    if (armored)
        arguments << QStringLiteral("-a");
    QProcess age;
    age.start(QStringLiteral("age"), arguments);
    if (!age.waitForStarted(30000))
        qFatal("age missing (scripts/packages/age.txt installs it)");
    age.write(plain);
    age.closeWriteChannel();
    // A failure or a run over 60 s ends the test binary, printing age's error output.
    if (!age.waitForFinished(60000) || age.exitCode() != 0)
        qFatal("age failed: %s", age.readAllStandardError().constData());
    return age.readAllStandardOutput();
}

// Where an age file's payload nonce starts: after the MAC line.
qsizetype ageHeaderSize(const QByteArray& file) {
    // Finds the line starting "--- " and returns the index just past that line's newline. For a
    // header ending "...\n--- mac\n" the result points at the first payload byte.
    return file.indexOf('\n', file.indexOf("\n--- ") + 1) + 1;
}

// Searches the report's stores array by id; a missing store gives an empty object, so the later
// comparisons fail on empty strings instead of crashing.
QJsonObject storeIn(const QJsonDocument& report, const QString& id) {
    for (const QJsonValue& store : report.object().value(QStringLiteral("stores")).toArray())
        if (store[QStringLiteral("store")].toString() == id)
            return store.toObject();
    return {};
}

} // namespace

// Most functions share the twelve stores and the one JSON report made in initTestCase; the others
// build their own Stores.
class TestCloudReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void verdicts_data();
    void verdicts();
    void tableWorstFirst();
    void prometheusText();
    void alertRulesInDocs();
    void plantedNames_data();
    void plantedNames();
    void errorShownPrintable();
    void exitCodes_data();
    void exitCodes();
    void deepCheck();
    void deepCheckOfAPlantedArchive();
    void unwritableOutput();
    void manyStores_data();
    void manyStores();
    void hostKey_data();
    void hostKey();
    void encryptedKeyless_data();
    void encryptedKeyless();
    void encryptedDeepCheck();

private:
    // Every run gets the settings file and the folder to read; extra adds the options each test
    // varies.
    Run reportOf(const Stores& stores, const QStringList& extra = {}) {
        return runReport(QStringList{QStringLiteral("--ayarlar"), m_settings.path(),
                                     QStringLiteral("--klasor"), stores.folder().path()} +
                         extra);
    }

    // Settings, written once for the whole case.
    Settings m_settings;
    // The folder with one store in each state, filled in initTestCase.
    std::unique_ptr<Stores> m_all;
    // The list file naming all twelve stores.
    QString m_listFile;
    // The JSON run over all stores with the list, read by verdicts and prometheusText.
    Run m_json;
};

// Writes to /dev/full fail, so the report cannot deliver its output and must exit 3 with a message
// instead of its verdict code 2.
void TestCloudReport::unwritableOutput() {
    // A full disk under the redirected output: the verdict's exit code would pass for a report.
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(kProgram, QStringList{QStringLiteral("--ayarlar"), m_settings.path(),
                                  QStringLiteral("--klasor"), m_all->folder().path()});
    QVERIFY(p.waitForFinished(300000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 3);
    QVERIFY(
        QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("çıktı yazılamadı")));
}

// Builds one store per state and runs the listed JSON report once for the functions that share it.
void TestCloudReport::initTestCase() {
    QVERIFY(QFileInfo(kProgram).isExecutable());
    m_all = std::make_unique<Stores>();
    // Twelve ids, one per Kind; 3009 has no files.
    const std::pair<const char*, Kind> stores[] = {
        {"3001", Kind::Fresh},         {"3002", Kind::Stale},     {"3003", Kind::Old},
        {"3004", Kind::Shrunk},        {"3005", Kind::Cut},       {"3006", Kind::TwoEntries},
        {"3007", Kind::NotZip},        {"3008", Kind::Leftover},  {"3009", Kind::ListedMissing},
        {"3010", Kind::SizesDisagree}, {"3011", Kind::WrongName}, {"3012", Kind::OnlyLeftover}};
    // The list starts with a comment line the report must skip; every id follows, one per line.
    QByteArray list = "# izlenen mağazalar\n";
    for (const auto& [id, kind] : stores) {
        m_all->add(QString::fromLatin1(id), kind);
        list += QByteArray(id) + '\n';
    }
    m_listFile = m_settings.file(QStringLiteral("magazalar.txt"));
    QFile file(m_listFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(list);
    file.close();
    m_json = reportOf(*m_all, {QStringLiteral("--liste"), m_listFile, QStringLiteral("--json")});
    // Exit code 2 since several stores are critical.
    QVERIFY2(m_json.exitCode == 2, qPrintable(m_json.err));
}

// Each row names the store, its verdict, a fragment its problems must contain (empty for none) and
// each slot's archive state in slot order.
void TestCloudReport::verdicts_data() {
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QStringList>("archives");
    QTest::newRow("fresh") << "3001"
                           << "ok"
                           << "" << QStringList{"sağlam", "sağlam"};
    QTest::newRow("stale") << "3002"
                           << "warning"
                           << "en yeni yedek 1 g 6 sa önce" << QStringList{"sağlam", "sağlam"};
    QTest::newRow("older than a week") << "3003"
                                       << "critical"
                                       << "en yeni yedek 8 g" << QStringList{"sağlam"};
    QTest::newRow("shrunk") << "3004"
                            << "warning"
                            << "boyut %" << QStringList{"sağlam", "sağlam"};
    QTest::newRow("cut") << "3005"
                         << "critical"
                         << "1. yuva kesik" << QStringList{"kesik", "sağlam"};
    QTest::newRow("two entries") << "3006"
                                 << "critical"
                                 << "2 girdi var" << QStringList{"yanlış içerik"};
    QTest::newRow("not a zip") << "3007"
                               << "critical"
                               << "ZIP değil" << QStringList{"ZIP değil"};
    QTest::newRow("leftover") << "3008"
                              << "warning"
                              << "yarım kalmış dosya 3008-1.zip.part"
                              << QStringList{"sağlam", "sağlam"};
    // Store 3009 is only on the list, so it has no slots at all.
    QTest::newRow("listed, no file") << "3009"
                                     << "critical"
                                     << "listede var, sunucuda dosyası yok" << QStringList{};
    QTest::newRow("sizes disagree") << "3010"
                                    << "critical"
                                    << "boyutlar tutmuyor" << QStringList{"boyutlar tutmuyor"};
    QTest::newRow("another entry") << "3011"
                                   << "critical"
                                   << "girdi 2014.fbk" << QStringList{"yanlış içerik"};
    QTest::newRow("only a leftover") << "3012"
                                     << "critical"
                                     << "yedek yok" << QStringList{};
}

// Checks one store of the shared JSON report.
void TestCloudReport::verdicts() {
    QFETCH(QString, store);
    QFETCH(QString, verdict);
    QFETCH(QString, problem);
    QFETCH(QStringList, archives);
    QJsonParseError error;
    const QJsonDocument report = QJsonDocument::fromJson(m_json.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // The report's overall verdict is its worst store's, critical here.
    QCOMPARE(report[QStringLiteral("verdict")].toString(), QStringLiteral("critical"));
    const QJsonObject entry = storeIn(report, store);
    QCOMPARE(entry[QStringLiteral("verdict")].toString(), verdict);
    const QStringList problems = entry[QStringLiteral("problems")].toVariant().toStringList();
    // An empty fragment demands an empty problem list, not just any list.
    if (problem.isEmpty())
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'|')));
    else
        QVERIFY2(problems.join(u'|').contains(problem), qPrintable(problems.join(u'|')));
    QStringList states;
    for (const QJsonValue& slot : entry[QStringLiteral("slots")].toArray())
        states << slot[QStringLiteral("archive")].toString();
    QCOMPARE(states, archives);
    // Every store is in the list file, so each must be marked listed.
    QVERIFY(entry[QStringLiteral("listed")].toBool());
}

// The table without a list, sorted with the worst stores first.
void TestCloudReport::tableWorstFirst() {
    const Run run = reportOf(*m_all);
    QCOMPARE(run.exitCode, 2);
    const QStringList lines = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
    // Every store but the one only listed (not asked for here) has a line under the header.
    QCOMPARE(lines.size(), 1 + 11);
    // The column positions come from the header line, and each row's verdict is read between them.
    const qsizetype verdictColumn = lines[0].indexOf(QStringLiteral("DURUM"));
    const qsizetype ageColumn = lines[0].indexOf(QStringLiteral("YAŞ"));
    QVERIFY(verdictColumn > 0 && ageColumn > verdictColumn);
    // Critical, warning and ok in the table's words; the index along the rows must never fall.
    const QStringList order{QStringLiteral("KRİTİK"), QStringLiteral("UYARI"),
                            QStringLiteral("TAMAM")};
    qsizetype previous = 0;
    for (const QString& line : lines.mid(1)) {
        const QString verdict = line.mid(verdictColumn, ageColumn - verdictColumn).trimmed();
        QVERIFY2(order.contains(verdict), qPrintable(line));
        QVERIFY2(order.indexOf(verdict) >= previous, qPrintable(line));
        previous = order.indexOf(verdict);
        // Every age starts in the header's age column with a space before it, so the columns line
        // up.
        QVERIFY2(line.at(ageColumn - 1) == u' ' && line.at(ageColumn) != u' ', qPrintable(line));
    }
    // The only ok store, 3001, comes last.
    QVERIFY(lines.last().startsWith(QStringLiteral("3001 ")));
}

// Prometheus text written to a file by --cikti, checked by promtool and against the JSON verdicts.
void TestCloudReport::prometheusText() {
    const QString out = m_settings.file(QStringLiteral("qdbulut.prom"));
    const Run run =
        reportOf(*m_all, {QStringLiteral("--liste"), m_listFile, QStringLiteral("--prometheus"),
                          QStringLiteral("--cikti"), out});
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();

    // check metrics reads the text on standard input; exit 0 with no output means it found nothing
    // to complain about.
    const auto [code, said] = promtool({QStringLiteral("check"), QStringLiteral("metrics")}, text);
    QVERIFY2(code == 0, said.constData());
    QCOMPARE(said, QByteArray());

    // One verdict per store, as the JSON gives it.
    const QJsonDocument report = QJsonDocument::fromJson(m_json.out);
    // The numbers the samples use: 0 ok, 1 warning, 2 critical.
    const QHash<QString, int> codes{{"ok", 0}, {"warning", 1}, {"critical", 2}};
    // One verdict sample per line, with the store id as its only label.
    static const QRegularExpression sample(
        QStringLiteral("^qdbulut_store_verdict\\{store=\"([0-9]+)\"\\} ([0-9]+)$"),
        QRegularExpression::MultilineOption);
    int samples = 0;
    // The loop counts each sample as it advances.
    for (auto it = sample.globalMatch(QString::fromUtf8(text)); it.hasNext(); ++samples) {
        const auto match = it.next();
        const QJsonObject entry = storeIn(report, match.captured(1));
        QCOMPARE(match.captured(2).toInt(),
                 codes.value(entry[QStringLiteral("verdict")].toString()));
    }
    // Twelve samples: every listed store has a verdict, 3009 included.
    QCOMPARE(samples, 12);
    // Store 3002's newest slot was placed 30 h ago, 108000 s; matching only the "108" prefix
    // allows the seconds that pass before the report runs.
    QVERIFY(text.contains("\nqdbulut_store_backup_age_seconds{store=\"3002\"} 108"));
    // Store 3009 has no file, so it gets no age sample.
    QVERIFY(!text.contains("qdbulut_store_backup_age_seconds{store=\"3009\"}"));
    // The time the newest slot was written, as the server's listing gives it.
    const qint64 written = QFileInfo(m_all->folder().file(QStringLiteral("3002-1.zip")))
                               .lastModified()
                               .toSecsSinceEpoch();
    // The timestamp must equal the file's modification time exactly, the newline ending the
    // number.
    QVERIFY2(text.contains("\nqdbulut_store_last_backup_timestamp_seconds{store=\"3002\"} " +
                           QByteArray::number(written) + '\n'),
             text.constData());
    QVERIFY(!text.contains("qdbulut_store_last_backup_timestamp_seconds{store=\"3009\"}"));
}

void TestCloudReport::alertRulesInDocs() {
    // The rules file docs/cloud.md gives, as Prometheus would load it.
    QFile docs(sourceDir() + QStringLiteral("/docs/cloud.md"));
    QVERIFY(docs.open(QIODevice::ReadOnly));
    const QByteArray text = docs.readAll();
    // The block opens with the fence "```yaml" followed by "groups:".
    const qsizetype start = text.indexOf("```yaml\ngroups:");
    QVERIFY(start >= 0);
    // The search for the closing fence starts 7 bytes in, past "```yaml".
    const qsizetype end = text.indexOf("```", start + 7);
    QVERIFY(end > start);
    QTemporaryDir dir;
    const QString rules = dir.filePath(QStringLiteral("qdbulut.yml"));
    QFile file(rules);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Skipping 8 bytes, "```yaml\n", makes the file start at "groups:".
    file.write(text.mid(start + 8, end - start - 8));
    file.close();
    // check rules reports any rule Prometheus would refuse to load.
    const auto [checked, checkSaid] =
        promtool({QStringLiteral("check"), QStringLiteral("rules"), rules});
    QVERIFY2(checked == 0, checkSaid.constData());

    // A store last written at 0, the report still running: stale after 26 h, not before,
    // however late the collector read the report's file.
    const QString tests = dir.filePath(QStringLiteral("tests.yml"));
    QFile testFile(tests);
    QVERIFY(testFile.open(QIODevice::WriteOnly));
    // Hourly samples for 200 steps: the store's timestamp stays 0 while the report's own time
    // rises 3600 per step. TooOld must stay quiet at 27 h and fire at 169 h, past 7 days (168 h),
    // and the not-running alert must stay quiet while the report's time advances.
    testFile.write(R"(rule_files: [qdbulut.yml]
tests:
  - interval: 1h
    input_series:
      - series: 'qdbulut_store_last_backup_timestamp_seconds{store="123"}'
        values: '0x200'
      - series: 'qdbulut_report_time_seconds'
        values: '0+3600x200'
    alert_rule_test:
      - eval_time: 25h
        alertname: StoreCloudCopyStale
        exp_alerts: []
      - eval_time: 27h
        alertname: StoreCloudCopyStale
        exp_alerts:
          - exp_labels: {severity: warning, store: "123"}
      - eval_time: 27h
        alertname: StoreCloudCopyTooOld
        exp_alerts: []
      - eval_time: 169h
        alertname: StoreCloudCopyTooOld
        exp_alerts:
          - exp_labels: {severity: critical, store: "123"}
      - eval_time: 169h
        alertname: CloudReportNotRunning
        exp_alerts: []
)");
    testFile.close();
    // test rules evaluates each expectation in the file.
    const auto [tested, testSaid] =
        promtool({QStringLiteral("test"), QStringLiteral("rules"), tests});
    QVERIFY2(tested == 0, testSaid.constData());
}

// A planted name with the real archive's bytes has the real file's size too, so it passes a header
// check.
void TestCloudReport::plantedNames_data() {
    QTest::addColumn<bool>("sameSize");
    // The planted copy passes the header check when it lends the real file its size.
    QTest::newRow("a copy of the real archive") << true;
    QTest::newRow("another archive") << false;
}

// Names that differ from a slot's only by a newline or by terminal control characters must be
// reported as folder problems and never taken as the slot.
void TestCloudReport::plantedNames() {
    QFETCH(bool, sameSize);
    // Which of two names the server lists last depends on the folder's hash order: several
    // stores, so that some planted name comes after its real file.
    const QStringList ids{"121", "122", "123", "124", "125", "126", "127", "128"};
    // A private folder, so the shared stores are not affected.
    Stores stores;
    const QByteArray real = stores.archive(20000);
    // The planted bytes are either the real archive or an archive of 5000 bytes.
    const QByteArray planted = sameSize ? real : stores.archive(5000);
    const QString problem = QStringLiteral("adında basılamaz karakter olan dosya ");
    QStringList problems;
    for (const QString& id : ids) {
        // The real slot is 30 days old, which makes the store critical.
        stores.place(id + QStringLiteral("-1.zip"), real, 30 * 24 * 3600);
        // The planted copy is only an hour old; taken as the slot, it would make the store look
        // fresh.
        stores.place(id + QStringLiteral("-1.zip\n"), planted, 3600);
        problems << problem + id + QStringLiteral("-1.zip\n");
    }
    // A slot-like name for store 123 holding terminal control characters.
    const QString escape = QStringLiteral("123-2.zip\x1b]2;owned\x07\x1b[2J");
    stores.place(escape, planted, 3600);
    problems << problem + escape;
    // The report's folder problems are compared in sorted order.
    problems.sort();

    const Run json = reportOf(stores, {QStringLiteral("--json")});
    QVERIFY2(json.exitCode == 2, qPrintable(json.err));
    const QJsonDocument report = QJsonDocument::fromJson(json.out);
    // For each store only the real slot 1 counts: its size, its modification time and a sound
    // archive, and a critical verdict from its 30 days.
    for (const QString& id : ids) {
        const QJsonObject entry = storeIn(report, id);
        QCOMPARE(entry[QStringLiteral("verdict")].toString(), QStringLiteral("critical"));
        const QJsonArray slots = entry[QStringLiteral("slots")].toArray();
        QCOMPARE(slots.size(), 1);
        QCOMPARE(slots[0][QStringLiteral("slot")].toInt(), 1);
        QCOMPARE(slots[0][QStringLiteral("size")].toInteger(), real.size());
        const qint64 written = QFileInfo(stores.folder().file(id + QStringLiteral("-1.zip")))
                                   .lastModified()
                                   .toSecsSinceEpoch();
        QCOMPARE(QDateTime::fromString(slots[0][QStringLiteral("modified")].toString(), Qt::ISODate)
                     .toSecsSinceEpoch(),
                 written);
        QCOMPARE(slots[0][QStringLiteral("archive")].toString(), QStringLiteral("sağlam"));
    }
    QCOMPARE(report[QStringLiteral("folder_problems")].toVariant().toStringList(), problems);

    const Run table = reportOf(stores);
    QCOMPARE(table.exitCode, 2);
    // The table must hold no control characters; on failure it is printed percent-encoded so they
    // can be seen.
    QVERIFY2(!holdsControl(table.out), table.out.toPercentEncoding(" \n").constData());
    const QString shown = QString::fromUtf8(table.out);
    // The newline in the name is shown as "?", followed by the "; " between problems.
    QVERIFY2(shown.contains(problem + QStringLiteral("121-1.zip?; ")), qPrintable(shown));
    // Each control character of the escaped name is shown as "?".
    QVERIFY2(shown.contains(problem + QStringLiteral("123-2.zip?]2;owned??[2J")),
             qPrintable(shown));
    // The folder problems appear on a line of their own starting "klasör ".
    QVERIFY2(shown.contains(QStringLiteral("\nklasör ")), qPrintable(shown));
}

// A folder name with control characters that does not exist: the program ends with 3 and its
// message shows the name printable.
void TestCloudReport::errorShownPrintable() {
    // Messages on standard error carry the server's texts and names beside the operator's.
    const Run run =
        runReport({QStringLiteral("--ayarlar"), m_settings.path(), QStringLiteral("--klasor"),
                   QStringLiteral("/var/sftp/yok\x1b]2;owned\x07\x1b[2J")});
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(!holdsControl(run.err.toUtf8()),
             run.err.toUtf8().toPercentEncoding(" \n").constData());
    QVERIFY2(run.err.contains(QStringLiteral("/var/sftp/yok?]2;owned??[2J klasörü okunamadı")),
             qPrintable(run.err));
}

// Exit codes: 0 when all are ok, 1 for a warning, 2 for anything critical, 3 when the report
// cannot be made at all.
void TestCloudReport::exitCodes_data() {
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("all fresh") << QList<int>{int(Kind::Fresh), int(Kind::Fresh)} << false
                               << QStringList{} << 0;
    QTest::newRow("one stale") << QList<int>{int(Kind::Fresh), int(Kind::Stale)} << false
                               << QStringList{} << 1;
    QTest::newRow("one leftover") << QList<int>{int(Kind::Fresh), int(Kind::Leftover)} << false
                                  << QStringList{} << 1;
    QTest::newRow("one cut") << QList<int>{int(Kind::Stale), int(Kind::Cut)} << false
                             << QStringList{} << 2;
    QTest::newRow("one listed missing")
        << QList<int>{int(Kind::Fresh), int(Kind::ListedMissing)} << true << QStringList{} << 2;
    // With the warning age raised to 48 h, the 30 h store passes.
    QTest::newRow("stale within a wider limit") << QList<int>{int(Kind::Fresh), int(Kind::Stale)}
                                                << false << QStringList{"--uyari-saat", "48"} << 0;
    // With 0.5 h, the store whose newest copy is 1 h old is already stale.
    QTest::newRow("fresh past a narrower limit")
        << QList<int>{int(Kind::Fresh)} << false << QStringList{"--uyari-saat", "0.5"} << 1;
    // With the critical age raised to 10 days, an 8-day-old copy is only a warning.
    QTest::newRow("old within a wider critical limit")
        << QList<int>{int(Kind::Old)} << false << QStringList{"--kritik-gun", "10"} << 1;
    // The Shrunk store's drop of about 70 % stays under an 80 % limit.
    QTest::newRow("shrunk within a wider drop limit")
        << QList<int>{int(Kind::Shrunk)} << false << QStringList{"--dusus-yuzde", "80"} << 0;
    // An empty folder makes the report fail with 3.
    QTest::newRow("nothing on the server") << QList<int>{} << false << QStringList{} << 3;
}

// Stores are numbered from 4001 in row order, and a list file is passed only for rows that ask for
// one.
void TestCloudReport::exitCodes() {
    QFETCH(QList<int>, kinds);
    QFETCH(bool, listed);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    Stores stores;
    QByteArray list;
    for (int i = 0; i < kinds.size(); ++i) {
        const QString id = QString::number(4001 + i);
        stores.add(id, Kind(kinds[i]));
        list += id.toLatin1() + '\n';
    }
    QStringList extra = options;
    if (listed) {
        const QString listFile = m_settings.file(QStringLiteral("liste.txt"));
        QFile file(listFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(list);
        extra << QStringLiteral("--liste") << listFile;
    }
    const Run run = reportOf(stores, extra);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
}

// The shallow run reads headers only and passes; the deep run downloads and must fail the damaged
// slot.
void TestCloudReport::deepCheck() {
    // Sound headers over damaged data: only the download and its CRC check can tell.
    Stores stores;
    QByteArray damaged = stores.archive(20000);
    // Byte 100 lies past the first local header and inside the entry's data, so every header stays
    // intact.
    damaged[100] = char(damaged[100] ^ 0x55);
    stores.place(QStringLiteral("6001-1.zip"), damaged, 3600);
    stores.place(QStringLiteral("6001-2.zip"), stores.archive(20000), 2 * 3600);

    const Run shallow = reportOf(stores, {QStringLiteral("--json")});
    QVERIFY2(shallow.exitCode == 0, qPrintable(shallow.err));
    const Run deep = reportOf(stores, {QStringLiteral("--json"), QStringLiteral("--derin")});
    QVERIFY2(deep.exitCode == 2, qPrintable(deep.err));
    const QJsonObject entry = storeIn(QJsonDocument::fromJson(deep.out), QStringLiteral("6001"));
    QStringList states;
    for (const QJsonValue& slot : entry[QStringLiteral("slots")].toArray())
        states << slot[QStringLiteral("archive")].toString();
    QCOMPARE(states, (QStringList{QStringLiteral("veri hatalı"), QStringLiteral("sağlam")}));
}

// The archive the writer makes here ends with a 20-byte ZIP64 locator and the 22-byte end record.
void TestCloudReport::deepCheckOfAPlantedArchive() {
    // The records before the locator look sound; the locator leads to a ZIP64 end record
    // planted in the data whose directory size is near 2^63. One store's file is judged, the
    // others are still reported.
    Stores stores;
    QTemporaryDir made;
    const QString source = made.filePath(QStringLiteral("2013.fbk"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(randomBytes(20000));
    file.close();
    const QString zip = made.filePath(QStringLiteral("a.zip"));
    QVERIFY(zipwriter::createZipfile(zip, source, {0, 0}));
    QFile archive(zip);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QByteArray planted = archive.readAll();
    // The locator's offset: before the 22-byte end record and its own 20 bytes.
    const qsizetype locator = planted.size() - 22 - 20;
    const qsizetype hidden = 1000;
    // Copies the 56-byte ZIP64 end record just before the locator to offset 1000, inside the
    // entry's data.
    planted.replace(hidden, 56, planted.mid(locator - 56, 56));
    QByteArray field(8, Qt::Uninitialized);
    // Bytes 40 to 47 of that copy hold the directory size, set near 2^63.
    qToLittleEndian<quint64>(0x7FFFFFFFFFFFFFF0, field.data());
    planted.replace(hidden + 40, 8, field);
    qToLittleEndian<quint64>(hidden, field.data());
    // Bytes 8 to 15 of the locator hold the ZIP64 end record's offset, pointed at the planted
    // copy.
    planted.replace(locator + 8, 8, field);
    stores.place(QStringLiteral("6101-1.zip"), planted, 3600);
    stores.place(QStringLiteral("6101-2.zip"), stores.archive(20000), 2 * 3600);
    // A sound store beside it, which must still be reported ok.
    stores.add(QStringLiteral("6102"), Kind::Fresh);

    const Run deep = reportOf(stores, {QStringLiteral("--json"), QStringLiteral("--derin")});
    QVERIFY2(deep.exitCode == 2, qPrintable(deep.err));
    const QJsonDocument report = QJsonDocument::fromJson(deep.out);
    QStringList states;
    for (const QJsonValue& slot :
         storeIn(report, QStringLiteral("6101"))[QStringLiteral("slots")].toArray())
        states << slot[QStringLiteral("archive")].toString();
    // The planted slot is judged as sizes that disagree; the second slot stays sound.
    QCOMPARE(states, (QStringList{QStringLiteral("boyutlar tutmuyor"), QStringLiteral("sağlam")}));
    QCOMPARE(storeIn(report, QStringLiteral("6102"))[QStringLiteral("verdict")].toString(),
             QStringLiteral("ok"));
}

// The value given to --paralel; empty leaves the option out.
void TestCloudReport::manyStores_data() {
    QTest::addColumn<QString>("inFlight");
    // Windows that divide the files unevenly, one file at a time, and all at once.
    QTest::newRow("7 under way") << "7";
    QTest::newRow("one at a time") << "1";
    QTest::newRow("default") << "";
}

void TestCloudReport::manyStores() {
    QFETCH(QString, inFlight);
    // 300 stores make 600 files for the report to fetch.
    constexpr int kStores = 300;
    Stores stores;
    const QByteArray archive = stores.archive(3000);
    for (int i = 0; i < kStores; ++i) {
        stores.place(QStringLiteral("%1-1.zip").arg(7000 + i), archive, 3600);
        stores.place(QStringLiteral("%1-2.zip").arg(7000 + i), archive, 7200);
    }
    // Store 7150's second slot is cut to 2000 bytes, the one unsound file.
    stores.place(QStringLiteral("%1-2.zip").arg(7000 + kStores / 2), archive.left(2000), 7200);
    QStringList extra{QStringLiteral("--json")};
    if (!inFlight.isEmpty())
        extra << QStringLiteral("--paralel") << inFlight;
    const Run run = reportOf(stores, extra);
    QVERIFY2(run.exitCode == 2, qPrintable(run.err));
    const QJsonArray list = QJsonDocument::fromJson(run.out)[QStringLiteral("stores")].toArray();
    QCOMPARE(list.size(), kStores);
    int sound = 0;
    for (const QJsonValue& store : list)
        for (const QJsonValue& slot : store[QStringLiteral("slots")].toArray())
            sound += slot[QStringLiteral("archive")].toString() == QStringLiteral("sağlam");
    // 599 of the 600 slots sound.
    QCOMPARE(sound, 2 * kStores - 1);
    // The cut store comes first, so the JSON too puts the worst first.
    QCOMPARE(list.first()[QStringLiteral("store")].toString(), QString::number(7000 + kStores / 2));
}

// Each row: how the key is given, and whether it is this server's.
void TestCloudReport::hostKey_data() {
    QTest::addColumn<QString>("check");
    QTest::addColumn<bool>("matches");
    QTest::newRow("pinned key of no server") << "pin" << false;
    QTest::newRow("known_hosts with another key") << "known_hosts" << false;
    QTest::newRow("pinned key of this server") << "pin" << true;
}

// A separate server with its own host key; a report given a key other than its own must stop
// before logging in.
void TestCloudReport::hostKey() {
    QFETCH(QString, check);
    QFETCH(bool, matches);
    QTemporaryDir instance;
    // Started on a free port with its state under the temporary folder, where its host key lives.
    ThrowAwayServer server(instance.path(), freePort());
    Stores stores;
    stores.add(QStringLiteral("5001"), Kind::Fresh);

    // The password reaches the report through a file.
    const QString passwordFile = m_settings.file(QStringLiteral("parola"));
    QFile password(passwordFile);
    QVERIFY(password.open(QIODevice::WriteOnly));
    password.write(setting(QStringLiteral("SIFRE")).toUtf8() + '\n');
    password.close();
    QStringList arguments{QStringLiteral("--sunucu"),         setting(QStringLiteral("SUNUCU")),
                          QStringLiteral("--port"),           QString::number(server.port()),
                          QStringLiteral("--kullanici"),      setting(QStringLiteral("KULLANICI")),
                          QStringLiteral("--parola-dosyasi"), passwordFile,
                          QStringLiteral("--klasor"),         stores.folder().path()};
    // This server's own fingerprint when it should match, otherwise a newly made one.
    const QString expected = matches ? fingerprintOf(instance.path()) : freshFingerprint();
    if (check == QLatin1String("pin")) {
        arguments << QStringLiteral("--anahtar") << expected;
    } else {
        // Another server's key recorded for this host and port.
        QTemporaryDir keyDir;
        const QString key = keyDir.filePath(QStringLiteral("key"));
        QProcess keygen;
        // A quiet ed25519 key with an empty passphrase, written as key and key.pub.
        keygen.start(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", key});
        QVERIFY(keygen.waitForFinished(30000));
        QFile pub(key + QStringLiteral(".pub"));
        QVERIFY(pub.open(QIODevice::ReadOnly));
        const QString knownHosts = m_settings.file(QStringLiteral("known_hosts"));
        QFile file(knownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "[host]:port" is the known_hosts form for a port other than 22.
        file.write(QStringLiteral("[127.0.0.1]:%1 ").arg(server.port()).toUtf8() + pub.readAll());
        file.close();
        arguments << QStringLiteral("--known-hosts") << knownHosts;
    }
    const Run run = runReport(arguments);
    QVERIFY2(run.exitCode == (matches ? 0 : 3), qPrintable(run.err));
    QCOMPARE(run.err.contains(QStringLiteral("does not match")), !matches);
    // The server saw a login only when its key was the expected one; sshd logs each attempt.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(matches ? QStringLiteral("Accepted")
                                                           : QStringLiteral("Connection closed")),
                             60000);
    // "password for" shows that a password login was tried, which must happen only with the
    // matching key.
    QCOMPARE(server.log().contains(QStringLiteral("password for")), matches);
    // No keyboard-interactive login in any row.
    QCOMPARE(server.log().contains(QStringLiteral("keyboard-interactive")), false);
}

// Each row gives how the slot 1 file is made and the archive state expected for it.
void TestCloudReport::encryptedKeyless_data() {
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("archive");
    // What the slot's detail says, or empty for a sound copy.
    QTest::addColumn<QString>("detail");
    QTest::newRow("age -r") << "age"
                            << "sağlam"
                            << "";
    QTest::newRow("our encryptor") << "ours"
                                   << "sağlam"
                                   << "";
    QTest::newRow("a bad stanza line") << "bad line"
                                       << "başlık bozuk"
                                       << "boş bir alıcı argümanı";
    // Two full chunks and an 8-byte tail: no whole number of chunks gives that length.
    QTest::newRow("a size that no chunks make") << "bad size"
                                                << "boyutlar tutmuyor"
                                                << "64 KiB'lık parçalar";
    QTest::newRow("cut inside the header") << "cut header"
                                           << "kesik"
                                           << "başlığın ortasında";
    QTest::newRow("a plain archive under the encrypted name") << "plain"
                                                              << "başlık bozuk"
                                                              << "age dosyası değil";
    QTest::newRow("armored by age -a") << "armored"
                                       << "başlık bozuk"
                                       << "BEGIN AGE ENCRYPTED FILE";
}

// Checks an encrypted slot without its key, where only the header and the size can be judged.
void TestCloudReport::encryptedKeyless() {
    QFETCH(QString, copy);
    QFETCH(QString, archive);
    QFETCH(QString, detail);
    Stores stores;
    // The identity itself is not kept, so no run can decrypt.
    const AgeRecipient recipient = AgeIdentity::generate().recipient();
    // Two chunks and a short one: the keyless check reads only the header.
    const QByteArray plain = stores.archive(140000);
    QByteArray file;
    if (copy == QLatin1String("age") || copy == QLatin1String("armored")) {
        file = encryptedByAge(plain, recipient, copy == QLatin1String("armored"));
    } else if (copy == QLatin1String("plain")) {
        file = plain;
    } else {
        file = encryptedByUs(plain, {recipient});
        if (copy == QLatin1String("bad line"))
            file.replace("-> X25519 ", "-> X25519  ");
        else if (copy == QLatin1String("bad size"))
            file.truncate(ageHeaderSize(file) + qsizetype(ageformat::payloadNonceBytes) +
                          2 * ageformat::sealedChunkBytes + 8);
        else if (copy == QLatin1String("cut header"))
            file.truncate(ageHeaderSize(file) - 20);
    }
    // Slot 1 is the encrypted copy, an hour old; slot 2 is plain and 25 h old.
    stores.place(QStringLiteral("8001-1.zip.age"), file, 3600);
    stores.place(QStringLiteral("8001-2.zip"), stores.archive(140000), 25 * 3600);

    const Run run = reportOf(stores, {QStringLiteral("--json")});
    // 0 for a sound copy, 2 for any of the faults.
    QVERIFY2(run.exitCode == (detail.isEmpty() ? 0 : 2), qPrintable(run.err));
    const QJsonObject entry = storeIn(QJsonDocument::fromJson(run.out), QStringLiteral("8001"));
    const QJsonArray slots = entry[QStringLiteral("slots")].toArray();
    QCOMPARE(slots.size(), 2);
    // The size is the encrypted file's, not the archive's inside.
    QCOMPARE(slots[0][QStringLiteral("size")].toInteger(), file.size());
    QCOMPARE(slots[0][QStringLiteral("encrypted")].toBool(), true);
    QCOMPARE(slots[1][QStringLiteral("encrypted")].toBool(), false);
    QCOMPARE(slots[0][QStringLiteral("archive")].toString(), archive);
    QCOMPARE(slots[1][QStringLiteral("archive")].toString(), QStringLiteral("sağlam"));
    const QString said = slots[0][QStringLiteral("archive_detail")].toString();
    QVERIFY2(detail.isEmpty() ? said.isEmpty() : said.contains(detail), qPrintable(said));
    // The newest copy is the encrypted one: its age, not the plain slot's.
    QVERIFY(entry[QStringLiteral("age_seconds")].toInteger() < 2 * 3600);

    // The table marks the encrypted slot.
    const Run table = reportOf(stores);
    QCOMPARE(table.exitCode, run.exitCode);
    // The line after the header must be store 8001, with " .age " once, beside the encrypted slot.
    const QString line = QString::fromUtf8(table.out).section(u'\n', 1, 1);
    QVERIFY2(line.startsWith(QStringLiteral("8001 ")) && line.count(QStringLiteral(" .age ")) == 1,
             qPrintable(line));
}

// With the identity file, the deep check decrypts each encrypted slot and then checks the archive
// inside.
void TestCloudReport::encryptedDeepCheck() {
    // Damage the keyless check cannot see: only decrypting and authenticating every chunk, and
    // then the CRC of the archive inside, tell. Each is that archive's verdict; the rest are
    // still reported.
    Stores stores;
    QTemporaryDir keys;
    const QString identityFile = keys.filePath(QStringLiteral("kimlik.txt"));
    // The identity is written to a file the report reads; its recipient encrypts the copies.
    const AgeRecipient recipient =
        ageidentityfile::write(identityFile, QDateTime::currentDateTimeUtc()).recipient();
    const QByteArray plain = stores.archive(140000);
    // Store 8101: one copy by age and one by our encryptor, both to the same recipient, both
    // sound.
    stores.place(QStringLiteral("8101-1.zip.age"), encryptedByAge(plain, recipient), 3600);
    stores.place(QStringLiteral("8101-2.zip.age"),
                 encryptedByUs(stores.archive(140000), {recipient}), 2 * 3600);
    QByteArray changed = encryptedByUs(plain, {recipient});
    // Header, nonce, one full sealed chunk and 1000 bytes more: a position inside the second
    // chunk.
    const qsizetype secondChunk = ageHeaderSize(changed) + qsizetype(ageformat::payloadNonceBytes) +
                                  ageformat::sealedChunkBytes + 1000;
    // One flipped bit makes that chunk fail to authenticate.
    changed[secondChunk] = char(changed[secondChunk] ^ 0x01);
    stores.place(QStringLiteral("8102-1.zip.age"), changed, 3600);
    stores.place(QStringLiteral("8102-2.zip"), stores.archive(140000), 2 * 3600);
    // Store 8103 is encrypted to another identity, which the given one cannot open.
    stores.place(QStringLiteral("8103-1.zip.age"),
                 encryptedByAge(plain, AgeIdentity::generate().recipient()), 3600);
    // Store 8104 decrypts well, but the ZIP inside has its data changed at byte 100, so only its
    // CRC tells.
    QByteArray damagedZip = stores.archive(20000);
    damagedZip[100] = char(damagedZip[100] ^ 0x55);
    stores.place(QStringLiteral("8104-1.zip.age"), encryptedByUs(damagedZip, {recipient}), 3600);
    stores.add(QStringLiteral("8105"), Kind::Fresh);

    // Each slot as "archive|detail", so the state and its detail are checked together.
    const auto states = [](const QJsonDocument& report, const QString& id) {
        QStringList found;
        for (const QJsonValue& slot : storeIn(report, id)[QStringLiteral("slots")].toArray())
            found << slot[QStringLiteral("archive")].toString() + u'|' +
                         slot[QStringLiteral("archive_detail")].toString();
        return found;
    };
    const QString sound = QStringLiteral("sağlam|");

    const Run deep = reportOf(stores, {QStringLiteral("--json"), QStringLiteral("--derin"),
                                       QStringLiteral("--kimlik"), identityFile});
    QVERIFY2(deep.exitCode == 2, qPrintable(deep.err));
    const QJsonDocument report = QJsonDocument::fromJson(deep.out);
    QCOMPARE(states(report, QStringLiteral("8101")), (QStringList{sound, sound}));
    QCOMPARE(storeIn(report, QStringLiteral("8101"))[QStringLiteral("verdict")].toString(),
             QStringLiteral("ok"));
    const QStringList changedStates = states(report, QStringLiteral("8102"));
    QCOMPARE(changedStates.size(), 2);
    QVERIFY2(changedStates[0].startsWith(QStringLiteral("veri hatalı|")) &&
                 changedStates[0].contains(QStringLiteral("2. parçası doğrulanamadı")),
             qPrintable(changedStates[0]));
    QCOMPARE(changedStates[1], sound);
    const QStringList wrongKey = states(report, QStringLiteral("8103"));
    QVERIFY2(wrongKey.size() == 1 && wrongKey[0].startsWith(QStringLiteral("veri hatalı|")) &&
                 wrongKey[0].contains(QStringLiteral("verilen kimlikle açılamıyor")),
             qPrintable(wrongKey.join(u'/')));
    const QStringList inside = states(report, QStringLiteral("8104"));
    QVERIFY2(inside.size() == 1 && inside[0].startsWith(QStringLiteral("veri hatalı|")) &&
                 inside[0].contains(QStringLiteral("CRC")),
             qPrintable(inside.join(u'/')));
    QCOMPARE(storeIn(report, QStringLiteral("8105"))[QStringLiteral("verdict")].toString(),
             QStringLiteral("ok"));
    // With an identity, the report gives no note about archives it could not check.
    QVERIFY2(!deep.err.contains(QStringLiteral("anahtarsız")), qPrintable(deep.err));

    // Without the identity, only what needs no key: all sound, and the report says what it
    // left out.
    const Run keyless = reportOf(stores, {QStringLiteral("--json"), QStringLiteral("--derin")});
    // Without the identity every slot is judged only by its header and passes; five encrypted
    // archives go unchecked: two of 8101 and one each of 8102, 8103 and 8104.
    QVERIFY2(keyless.exitCode == 0, qPrintable(keyless.err));
    QVERIFY2(keyless.err.contains(QStringLiteral("5 şifreli arşivin verisi denetlenmedi")),
             qPrintable(keyless.err));
    const QJsonDocument shallow = QJsonDocument::fromJson(keyless.out);
    for (const char* id : {"8101", "8102", "8103", "8104"})
        for (const QString& state : states(shallow, QString::fromLatin1(id)))
            QCOMPARE(state, sound);

    // The identity serves only the deep check; one that cannot be read ends the report.
    const Run notDeep = reportOf(stores, {QStringLiteral("--kimlik"), identityFile});
    QCOMPARE(notDeep.exitCode, 3);
    QVERIFY2(notDeep.err.contains(QStringLiteral("--kimlik yalnızca --derin ile")),
             qPrintable(notDeep.err));
    // An identity file that does not exist also ends the report with 3.
    const Run missing = reportOf(stores, {QStringLiteral("--derin"), QStringLiteral("--kimlik"),
                                          keys.filePath(QStringLiteral("yok.txt"))});
    QCOMPARE(missing.exitCode, 3);
    QVERIFY2(missing.err.contains(QStringLiteral("kimlik dosyası okunamadı")),
             qPrintable(missing.err));
}

QTEST_GUILESS_MAIN(TestCloudReport)
#include "test_cloud_report.moc"
