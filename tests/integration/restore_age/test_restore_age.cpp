// Encrypted copies and the restore tool itself, beside the age reference tool: a copy age
// encrypted (binary or armored) and one we encrypted are restored from the real OpenSSH server
// with --kimlik; identity files of --anahtar-uret and age-keygen serve both tools; damaged or
// cut copies of both makers stop the restore and --coz naming the failed check and leave no file;
// --liste marks the encrypted form, and the newer form of a slot is the one taken.
#include "cloud/age/age_encryptor.h"
#include "cloud/age/age_format.h"
#include "cloud/age/identity_file.h"
#include "cloud/zip_writer.h"
#include "store_fixture.h"
#include "support/test_environment.h"
#include "tests/support/age_bytes.h"
#include "tests/support/bytes.h"
#include "tests/support/programs.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using ageformat::chunkBytes;
using ageformat::sealedChunkBytes;

namespace {

// Runs the restore program with folder as its working folder, so relative paths such as those
// given to --coz and --cikti resolve there, and any temporary file the tool leaves would show up
// in that folder.
ProgramRun restoreTool(const QStringList& arguments, const QString& folder) {
    return runProgram(QStringLiteral(QDGERIYUKLE_PATH), arguments, folder);
}

// Hidden entries are listed too and the dot entries are dropped, so comparing with an exact list
// catches any leftover temporary file; the result is sorted by name to make that comparison
// order-stable.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// bounded(10000000, 99999999) excludes the upper bound, so the id always has exactly eight digits.
// Each test takes its own id so that copies in the shared server folder from different tests or
// runs do not mix.
QString randomId() {
    return QString::number(QRandomGenerator::global()->bounded(10000000, 99999999));
}

// For example, id "12345678", slot 1 and encrypted give "/var/sftp/12345678-1.zip.age", and the
// plain form gives "/var/sftp/12345678-1.zip". The tests write and remove these paths directly, so
// the server's folder is reached through the local filesystem.
QString remoteFile(const QString& id, int slot, bool encrypted) {
    return QStringLiteral("/var/sftp/%1-%2.zip%3")
        .arg(id)
        .arg(slot)
        .arg(encrypted ? QStringLiteral(".age") : QString());
}

// A copy damaged as a line, a disk or a person might, and the text that must name the failure.
struct Tampering {
    // Used as the second half of each data row's name.
    const char* name;
    // Gets the whole encrypted file and the offset of its first chunk, and returns the damaged
    // bytes. Null means the row uses a copy encrypted to another recipient instead.
    std::function<QByteArray(const QByteArray& file, qsizetype payload)> damage;
    // A substring that the tool's error output must contain.
    const char* failure;
};

// Copies of three full chunks: the third is the final one.
const std::vector<Tampering>& tamperings() {
    // Built once on first call and shared by both tamperingRows callers. The offsets assume a
    // binary file whose payload starts at payloadStart, so chunk 2 begins at payload +
    // sealedChunkBytes and the final chunk at payload + 2 * sealedChunkBytes.
    static const std::vector<Tampering> table{
        {"wrong identity", nullptr, "verilen kimlikle açılamıyor"},
        {"version line changed",
         [](QByteArray f, qsizetype) {
             // Overwrites a byte inside the header's first line.
             f[4] = 'X';
             return f;
         },
         "başlığı bozuk"},
        {"header MAC changed",
         [](QByteArray f, qsizetype) {
             // Five past the start of "\n--- " is the first character of the header MAC. Swapping
             // it between 'A' and 'B' guarantees the byte really changes.
             const qsizetype mac = f.indexOf("\n--- ") + 5;
             f[mac] = f[mac] == 'A' ? 'B' : 'A';
             return f;
         },
         "başlığı değiştirilmiş"},
        {"chunk 2 changed",
         [](QByteArray f, qsizetype payload) {
             // Lands 100 bytes into chunk 2's sealed bytes and flips a single bit there, so only
             // that chunk's check can fail.
             f[payload + sealedChunkBytes + 100] ^= 0x01;
             return f;
         },
         "2. parçası doğrulanamadı"},
        {"chunk 2 missing",
         [](const QByteArray& f, qsizetype payload) {
             // Drops chunk 2 whole, so the final chunk now sits where chunk 2 belongs and the
             // error names chunk 2.
             return f.left(payload + sealedChunkBytes) + f.mid(payload + 2 * sealedChunkBytes);
         },
         "2. parçası doğrulanamadı"},
        {"cut in the header", [](const QByteArray& f, qsizetype) { return f.left(40); },
         "başlığın ortasında bitiyor"},
        {"cut in chunk 2's first bytes",
         [](const QByteArray& f, qsizetype payload) {
             // Keeps only seven bytes of chunk 2. The tool reports this as a file cut inside the
             // chunk, whereas the 5000-byte cut below is reported as a failed check.
             return f.left(payload + sealedChunkBytes + 7);
         },
         "Şifreli dosya eksik: 2. parçanın içinde bitiyor"},
        {"cut in chunk 2",
         [](const QByteArray& f, qsizetype payload) {
             // Keeps 5000 bytes of chunk 2, so the tool has enough bytes to try the check on the
             // truncated chunk, and the check fails.
             return f.left(payload + sealedChunkBytes + 5000);
         },
         "2. parçası doğrulanamadı"},
        {"cut at the final chunk's start",
         [](const QByteArray& f, qsizetype payload) {
             // Ends exactly where the final chunk should start, so every chunk present is whole
             // but no final one arrives.
             return f.left(payload + 2 * sealedChunkBytes);
         },
         "Şifreli dosya eksik: 2. parçadan sonra bitiyor, son parça yok"},
        {"extra chunk after the final",
         [](const QByteArray& f, qsizetype payload) {
             // Appends a second copy of chunk 2 after the final chunk.
             return f + f.mid(payload + sealedChunkBytes, sealedChunkBytes);
         },
         "son parçasından (3. parça) sonra fazladan veri var"},
        {"trailing bytes", [](const QByteArray& f, qsizetype) { return f + QByteArray("\n\0", 2); },
         "son parçasından (3. parça) sonra fazladan veri var"},
    };
    // Returned by reference; the static lives for the whole run.
    return table;
}

// Where the payload's first chunk starts in a binary age file.
qsizetype payloadStart(const QByteArray& file) {
    // Finds the newline ending the "--- " MAC line, steps past it, and then past the payload
    // nonce. For example, if that newline sits at offset 200, the first chunk starts at 201 +
    // payloadNonceBytes. Armored files do not fit this layout.
    return file.indexOf('\n', file.indexOf("\n--- ") + 1) + 1 +
           qsizetype(ageformat::payloadNonceBytes);
}

} // namespace

// initTestCase fills the keys, the recipients and m_archive once, and every test reads them. Each
// test makes its own store folder and remote id, so tests can run in any order.
class TestRestoreAge : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_oursKey;   // written by qdgeriyukle --anahtar-uret
    QString m_keygenKey; // written by age-keygen
    QString m_bothKeys;  // an unrelated identity, then age-keygen's
    // The first two are the recipients that --anahtar-uret and age-keygen -y printed for m_oursKey
    // and m_keygenKey. m_otherRecipient belongs to the identity that is stored only in m_bothKeys,
    // so a copy encrypted to it cannot be opened with m_keygenKey.
    QString m_oursRecipient;
    QString m_keygenRecipient;
    QString m_otherRecipient;
    // A tiny store's backup archive, plain.
    fbtest::StoreDirectory m_source;
    // The bytes of plain.zip: what the tests encrypt, place on the server and compare sizes
    // against.
    QByteArray m_archive;

    // Places name inside the per-run temporary folder, which is removed when the object is
    // destroyed.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Any other maker name, in practice "both", gives the file that holds the unrelated identity
    // followed by age-keygen's.
    QString keyOf(const QString& maker) const {
        return maker == "anahtar-uret" ? m_oursKey
               : maker == "age-keygen" ? m_keygenKey
                                       : m_bothKeys;
    }
    // Everything except "anahtar-uret" maps to age-keygen's recipient, so callers pass
    // m_keygenRecipient for "both" themselves, since it is the second identity in m_bothKeys.
    QString recipientOf(const QString& maker) const {
        return maker == "anahtar-uret" ? m_oursRecipient : m_keygenRecipient;
    }

    // The file `maker` ("age", "age -a" or "ours") encrypted plain to recipient into.
    QByteArray encrypt(const QString& maker, const QByteArray& plain, const QString& recipient) {
        // Our encryptor, given a single parsed recipient.
        if (maker == "ours")
            return encryptedByUs(plain, {AgeRecipient::parse(recipient.toLatin1())});
        // Only "age -a" adds -a and asks age for armored output; "age" gets binary output.
        const QStringList armor = maker == "age -a" ? QStringList{"-a"} : QStringList{};
        // The plain bytes go to age on standard input, and the encrypted file comes back on
        // standard output.
        const ProgramRun age = runProgram("age", armor + QStringList{"-r", recipient}, {}, plain);
        // An empty result signals failure; every caller checks isEmpty before using it.
        return age.exitCode == 0 ? age.out : QByteArray();
    }

    // A store folder whose settings reach the local servers as store id, with an empty db/.
    bool makeStoreFolder(const fbtest::StoreDirectory& store, const QString& id) {
        // The settings file lives where SettingsFile::pathIn expects it, which is the path later
        // passed to --ayarlar.
        QFile ini(SettingsFile::pathIn(store.path()));
        // mkpath also succeeds when db/ already exists, so only a real failure to create it or to
        // open the file returns false.
        if (!QDir(store.path()).mkpath(QStringLiteral("db")) || !ini.open(QIODevice::WriteOnly))
            return false;
        // The cloud values are copied from the test servers' settings, and MAGAZA_NO is set to id
        // so that the tool looks for remote names of the form id-slot.zip and id-slot.zip.age.
        ini.write(QStringLiteral("[BAGLANTI]\r\nSUNUCU_IP=localhost\r\nDB_SIFRE=%1\r\n[BULUT]\r\n"
                                 "MAGAZA_NO=%2\r\nSUNUCU=%3\r\nPORT=%4\r\nKULLANICI=%5\r\n"
                                 "SIFRE=%6\r\n")
                      .arg(fbtest::serverPassword(), id, serverSetting("BULUT", "SUNUCU"),
                           serverSetting("BULUT", "PORT"), serverSetting("BULUT", "KULLANICI"),
                           serverSetting("BULUT", "SIFRE"))
                      .toUtf8());
        return true;
    }

    // The rows of every table in both databases agree.
    static void compareRows(const QString& source, const QString& restored) {
        // Only count(*) is compared for each table, so the check holds when both databases have
        // the same number of rows in each of these tables.
        for (const char* table : {"URUNLER", "UFIYDEG", "STOK", "SBASLIK", "FIRMABILGI"}) {
            const QString query = QStringLiteral("select count(*) from %1;").arg(table);
            QCOMPARE(fbtest::isqlValue(restored, query), fbtest::isqlValue(source, query));
        }
    }

    // Both makers' copies of three full chunks, damaged as each row says; wrong identity
    // encrypts to another recipient instead.
    void tamperingRows() {
        // Each row carries the damaged bytes and the failure text expected for them.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("failure");
        // Exactly three chunkBytes of plain data, so the file has three full chunks and the third
        // one is the final chunk, as the offsets in tamperings() assume.
        const QByteArray plain = seededBytes(3 * chunkBytes, 7);
        for (const char* maker : {"age", "ours"}) {
            const QByteArray file = encrypt(maker, plain, m_keygenRecipient);
            // Used only by the wrong-identity row, whose damage is null.
            const QByteArray elsewhere = encrypt(maker, plain, m_otherRecipient);
            QVERIFY(!file.isEmpty() && !elsewhere.isEmpty());
            // Eleven tamperings for each of two makers gives 22 rows. Armored copies are left out
            // because payloadStart reads the binary layout.
            for (const Tampering& t : tamperings())
                QTest::addRow("%s, %s", maker, t.name)
                    << (t.damage ? t.damage(file, payloadStart(file)) : elsewhere)
                    << QString::fromUtf8(t.failure);
        }
    }

private Q_SLOTS:
    void initTestCase() {
        // Without age every test here fails, so this stops the run at the start.
        QVERIFY2(ageToolsInstalled(), "age is not installed (scripts/packages/age.txt)");
        QVERIFY(m_dir.isValid());

        // --anahtar-uret: age-keygen's form, 0600, the recipient on standard output.
        m_oursKey = path("anahtar.txt");
        // Created in m_dir; the file does not exist yet at this point.
        const ProgramRun made = restoreTool({"--anahtar-uret", m_oursKey}, m_dir.path());
        QVERIFY2(made.exitCode == 0, qPrintable(made.err));
        // The tool prints the recipient on standard output.
        m_oursRecipient = made.text().trimmed();
        QVERIFY(m_oursRecipient.startsWith("age1"));
        // The file ends with a newline, so splitting on '\n' yields three lines plus an empty
        // fourth element.
        const QStringList lines = QString::fromLatin1(readFile(m_oursKey)).split('\n');
        QCOMPARE(lines.size(), 4);
        // The created line must be an ISO date and time ending in Z or a ±hh:mm offset.
        QVERIFY2(
            lines[0].contains(QRegularExpression(
                "^# created: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$")),
            qPrintable(lines[0]));
        QCOMPARE(lines[1], "# public key: " + m_oursRecipient);
        QVERIFY(lines[2].startsWith("AGE-SECRET-KEY-1"));
        // The permission bits must be exactly 0600, the same as the identity files that age-keygen
        // writes.
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(m_oursKey).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        // age-keygen -y derives the recipient from the file, which proves the secret key matches
        // the printed recipient.
        QCOMPARE(runProgram("age-keygen", {"-y", m_oursKey}).text().trimmed(), m_oursRecipient);
        // Never over an existing file.
        const QByteArray before = readFile(m_oursKey);
        // A second run on the same path must fail with exit 1 and the system's "File exists"
        // error, and must leave the bytes unchanged.
        const ProgramRun again = restoreTool({"--anahtar-uret", m_oursKey}, m_dir.path());
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains("File exists"), qPrintable(again.err));
        QCOMPARE(readFile(m_oursKey), before);

        m_keygenKey = path("keygen.txt");
        QCOMPARE(runProgram("age-keygen", {"-o", m_keygenKey}).exitCode, 0);
        m_keygenRecipient = runProgram("age-keygen", {"-y", m_keygenKey}).text().trimmed();
        // Without -o, age-keygen writes the new identity to standard output; the next line feeds
        // it to -y on standard input.
        const ProgramRun other = runProgram("age-keygen", {});
        m_otherRecipient = runProgram("age-keygen", {"-y"}, {}, other.out).text().trimmed();
        m_bothKeys = path("both.txt");
        // The unrelated identity comes first, so opening a copy made for age-keygen's recipient
        // requires trying the second identity as well.
        QVERIFY(writeFile(m_bothKeys, other.out + readFile(m_keygenKey)));

        QVERIFY(m_source.isValid());
        // makeStoreDb returns an empty string on success.
        QVERIFY(m_source.makeStoreDb({QStringLiteral("--size"), QStringLiteral("tiny")}).isEmpty());
        QCOMPARE(fbtest::fbsvcmgrBackup(fbtest::serverPassword(), m_source.database(),
                                        m_source.backupFile())
                     .exitCode,
                 0);
        // The zip built from the backup becomes the archive that all the restore tests use.
        QVERIFY(CreateZipfile(path("plain.zip"), m_source.backupFile()));
        m_archive = readFile(path("plain.zip"));
        QVERIFY(m_archive.size() > 0);
    }

    // An identity file of --anahtar-uret opens with age -d -i what our encryptor made to the
    // recipient it printed, byte for byte.
    void generatedKeyOpensWithAge() {
        // 2 * chunkBytes + 3 gives two full chunks and a final chunk of three bytes.
        const QByteArray plain = seededBytes(2 * chunkBytes + 3, 1);
        QVERIFY(writeFile(path("ours.age"),
                          encryptedByUs(plain, {AgeRecipient::parse(m_oursRecipient.toLatin1())})));
        // Clears any earlier output so the comparison reads only what this age run writes.
        QFile::remove(path("from-age"));
        const ProgramRun age =
            runProgram("age", {"-d", "-i", m_oursKey, "-o", path("from-age"), path("ours.age")});
        QVERIFY2(age.exitCode == 0, qPrintable(age.err));
        QCOMPARE(readFile(path("from-age")), plain);
    }

    // A copy encrypted by either maker, in the server's folder as the upload leaves it, is
    // restored with --kimlik; so is a local encrypted archive.
    void restoresEncrypted_data() {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("local");
        QTest::newRow("age -r, age-keygen's identity") << "age"
                                                       << "age-keygen" << false;
        QTest::newRow("age -a, --anahtar-uret's identity") << "age -a"
                                                           << "anahtar-uret" << false;
        QTest::newRow("ours, a file of two identities") << "ours"
                                                        << "both" << false;
        QTest::newRow("age -r, local --arsiv") << "age"
                                               << "anahtar-uret" << true;
    }
    void restoresEncrypted() {
        QFETCH(QString, maker);
        QFETCH(QString, identity);
        QFETCH(bool, local);
        const QString id = randomId();
        // Runs on every exit, including a failed QVERIFY, so no copy is left in the server folder.
        const auto removeRemote = qScopeGuard([&] { QFile::remove(remoteFile(id, 1, true)); });
        fbtest::StoreDirectory store;
        QVERIFY(store.isValid());
        QVERIFY(makeStoreFolder(store, id));
        const QByteArray encrypted = encrypt(
            maker, m_archive, identity == "both" ? m_keygenRecipient : recipientOf(identity));
        QVERIFY(!encrypted.isEmpty());
        // The local row keeps the copy in the store folder and passes it with --arsiv; the other
        // rows place it in slot 1 on the server.
        const QString copy = local ? store.path() + "/kopya.zip.age" : remoteFile(id, 1, true);
        QVERIFY(writeFile(copy, encrypted));
        const QString target = store.path() + "/db/geri.fdb";
        QStringList arguments{"--ayarlar", SettingsFile::pathIn(store.path()),
                              "--kimlik",  keyOf(identity),
                              "--hedef",   target};
        if (local)
            arguments << "--arsiv" << copy;
        const ProgramRun restore = restoreTool(arguments, m_dir.path());
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.text() + restore.err));
        // Sizes are written with Turkish digit grouping; the line must show the encrypted size and
        // the size of the decrypted archive.
        QVERIFY2(restore.text().contains(QStringLiteral("Arşiv:          %1 (").arg(copy) +
                                         QLocale(QLocale::Turkish).toString(encrypted.size()) +
                                         " bayt, şifreli; çözülen arşiv " +
                                         QLocale(QLocale::Turkish).toString(m_archive.size()) +
                                         " bayt)"),
                 qPrintable(restore.text()));
        compareRows(m_source.database(), target);
        // Only the restored database may remain in db/, with no decryption or archive leftovers
        // beside it.
        QCOMPARE(entriesOf(store.path() + "/db"), QStringList{"geri.fdb"});
    }

    // Both forms in one slot (a cut switch): the newer is taken; an encrypted one without
    // --kimlik stops the restore before anything is fetched.
    void formChoice_data() {
        QTest::addColumn<bool>("encryptedNewer");
        QTest::addColumn<bool>("withIdentity");
        QTest::newRow("plain newer, no identity") << false << false;
        QTest::newRow("encrypted newer, identity") << true << true;
        QTest::newRow("encrypted newer, no identity") << true << false;
    }
    void formChoice() {
        QFETCH(bool, encryptedNewer);
        QFETCH(bool, withIdentity);
        const QString id = randomId();
        const auto removeRemote = qScopeGuard([&] {
            QFile::remove(remoteFile(id, 1, false));
            QFile::remove(remoteFile(id, 1, true));
        });
        fbtest::StoreDirectory store;
        QVERIFY(store.isValid());
        QVERIFY(makeStoreFolder(store, id));
        // Both forms are written into slot 1. The form matching encryptedNewer gets the current
        // time and the other gets a time one hour earlier, so the modification times decide which
        // is newer.
        for (const bool encrypted : {false, true}) {
            QFile file(remoteFile(id, 1, encrypted));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(encrypted ? encrypt("age", m_archive, m_keygenRecipient) : m_archive);
            QVERIFY(file.flush());
            QVERIFY(file.setFileTime(
                QDateTime::currentDateTime().addSecs(encrypted == encryptedNewer ? 0 : -3600),
                QFileDevice::FileModificationTime));
        }
        const QString target = store.path() + "/db/geri.fdb";
        QStringList arguments{"--ayarlar", SettingsFile::pathIn(store.path()), "--hedef", target};
        if (withIdentity)
            arguments << "--kimlik" << m_keygenKey;
        const ProgramRun restore = restoreTool(arguments, m_dir.path());
        const QString chosen = remoteFile(id, 1, encryptedNewer);
        // An encrypted newer copy without --kimlik must fail before any download starts, so
        // "İndiriliyor" never appears and db/ stays empty.
        if (encryptedNewer && !withIdentity) {
            QCOMPARE(restore.exitCode, 1);
            QVERIFY2(restore.err.contains(chosen + " şifreli (age): açmak için kimlik dosyası "
                                                   "gerekir (--kimlik DOSYA)"),
                     qPrintable(restore.err));
            QVERIFY(!restore.text().contains("İndiriliyor"));
            QCOMPARE(entriesOf(store.path() + "/db"), QStringList());
            return;
        }
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.text() + restore.err));
        // Which form was taken is read from the archive path shown in the output.
        QVERIFY2(restore.text().contains(QStringLiteral("Arşiv:          %1 (").arg(chosen)),
                 qPrintable(restore.text()));
        compareRows(m_source.database(), target);
    }

    // --liste shows both forms, the encrypted one marked.
    void listMarksEncrypted() {
        const QString id = randomId();
        const auto removeRemote = qScopeGuard([&] {
            QFile::remove(remoteFile(id, 1, false));
            QFile::remove(remoteFile(id, 2, true));
        });
        // The plain copy goes in slot 1 and the encrypted copy in slot 2, so both appear in one
        // listing.
        QVERIFY(writeFile(remoteFile(id, 1, false), m_archive));
        const QByteArray encrypted = encrypt("age", m_archive, m_keygenRecipient);
        QVERIFY(writeFile(remoteFile(id, 2, true), encrypted));
        fbtest::StoreDirectory store;
        QVERIFY(store.isValid());
        QVERIFY(makeStoreFolder(store, id));
        const ProgramRun list =
            restoreTool({"--ayarlar", SettingsFile::pathIn(store.path()), "--liste"}, m_dir.path());
        QVERIFY2(list.exitCode == 0, qPrintable(list.err));
        const QLocale turkish(QLocale::Turkish);
        // A day.month.year time of day, matched only by shape.
        const QString time = "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d";
        // With MultilineOption, ^ and $ match a whole output line. The size is escaped because
        // Turkish grouping uses dots, for example 1234567 becomes "1.234.567", and an unescaped
        // dot would match any character.
        QVERIFY2(list.text().contains(QRegularExpression(
                     QStringLiteral("^%1  %2  %3 bayt$")
                         .arg(QRegularExpression::escape(remoteFile(id, 1, false)), time,
                              QRegularExpression::escape(turkish.toString(m_archive.size()))),
                     QRegularExpression::MultilineOption)),
                 qPrintable(list.text()));
        QVERIFY2(list.text().contains(QRegularExpression(
                     QStringLiteral("^%1  %2  %3 bayt  şifreli$")
                         .arg(QRegularExpression::escape(remoteFile(id, 2, true)), time,
                              QRegularExpression::escape(turkish.toString(encrypted.size()))),
                     QRegularExpression::MultilineOption)),
                 qPrintable(list.text()));
    }

    // A damaged copy on the server stops the restore at the decryption, naming the failed check;
    // nothing is restored and nothing is left in the target's folder or the working folder.
    void tamperedRestore_data() { tamperingRows(); }
    void tamperedRestore() {
        QFETCH(QByteArray, file);
        QFETCH(QString, failure);
        const QString id = randomId();
        const auto removeRemote = qScopeGuard([&] { QFile::remove(remoteFile(id, 1, true)); });
        QVERIFY(writeFile(remoteFile(id, 1, true), file));
        fbtest::StoreDirectory store;
        QVERIFY(store.isValid());
        QVERIFY(makeStoreFolder(store, id));
        // A separate working folder, so leftovers from the tool itself can be checked for.
        QTemporaryDir work;
        const QString target = store.path() + "/db/geri.fdb";
        // What a decryption killed on an earlier try left goes too.
        QVERIFY(writeFile(target + ".geriyukle.zip.Ab12Cd.cozuluyor", "PK"));
        const ProgramRun restore = restoreTool({"--ayarlar", SettingsFile::pathIn(store.path()),
                                                "--kimlik", m_keygenKey, "--hedef", target},
                                               work.path());
        QCOMPARE(restore.exitCode, 1);
        QVERIFY2(restore.err.contains("qdgeriyukle: Şifre çözülemedi: ") &&
                     restore.err.contains(failure),
                 qPrintable(restore.err));
        // Decryption fails before the archive check begins.
        QVERIFY(!restore.text().contains("Arşiv denetleniyor"));
        QCOMPARE(entriesOf(store.path() + "/db"), QStringList());
        QCOMPARE(entriesOf(work.path()), QStringList());
    }

    // --coz: the plain archive byte for byte from copies of either maker, binary or armored,
    // with identity files of either maker.
    void decryptOnly_data() {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("identity");
        // Three makers times three identity files gives nine rows.
        for (const char* maker : {"age", "age -a", "ours"})
            for (const char* identity : {"anahtar-uret", "age-keygen", "both"})
                QTest::addRow("%s, identity of %s", maker, identity)
                    << QString::fromLatin1(maker) << QString::fromLatin1(identity);
    }
    void decryptOnly() {
        QFETCH(QString, maker);
        QFETCH(QString, identity);
        QTemporaryDir work;
        // 3 * chunkBytes + 5 gives three full chunks and a final chunk of five bytes.
        const QByteArray plain = seededBytes(3 * chunkBytes + 5, 3);
        const QByteArray encrypted =
            encrypt(maker, plain, identity == "both" ? m_keygenRecipient : recipientOf(identity));
        QVERIFY(writeFile(work.filePath("copy.zip.age"), encrypted));
        const QString output = work.filePath("plain.zip");
        // Relative names, resolved against work, the working folder.
        const ProgramRun decrypt = restoreTool(
            {"--coz", "copy.zip.age", "--kimlik", keyOf(identity), "--cikti", "plain.zip"},
            work.path());
        QVERIFY2(decrypt.exitCode == 0, qPrintable(decrypt.err));
        QCOMPARE(readFile(output), plain);
        // Exactly the input and the output remain, with no temporary file.
        QCOMPARE(entriesOf(work.path()), (QStringList{"copy.zip.age", "plain.zip"}));
    }

    // --coz of a damaged copy: exit 1, the failed check named, no output and no temporary file.
    void tamperedDecryptOnly_data() { tamperingRows(); }
    void tamperedDecryptOnly() {
        QFETCH(QByteArray, file);
        QFETCH(QString, failure);
        QTemporaryDir work;
        // The rows are the same damaged files that the server restore uses, now given to --coz
        // locally.
        QVERIFY(writeFile(work.filePath("copy.zip.age"), file));
        const ProgramRun decrypt =
            restoreTool({"--coz", "copy.zip.age", "--kimlik", m_keygenKey, "--cikti", "plain.zip"},
                        work.path());
        QCOMPARE(decrypt.exitCode, 1);
        QVERIFY2(decrypt.err.contains("qdgeriyukle: Şifre çözülemedi: ") &&
                     decrypt.err.contains(failure),
                 qPrintable(decrypt.err));
        // Only the input remains: neither plain.zip nor any temporary file is created.
        QCOMPARE(entriesOf(work.path()), QStringList{"copy.zip.age"});
    }

    // An existing output is never written over, even by a good decryption.
    void decryptOnlyKeepsExistingOutput() {
        QTemporaryDir work;
        QVERIFY(
            writeFile(work.filePath("copy.zip.age"), encrypt("age", "kasa", m_keygenRecipient)));
        QVERIFY(writeFile(work.filePath("plain.zip"), "eski"));
        const ProgramRun decrypt =
            restoreTool({"--coz", "copy.zip.age", "--kimlik", m_keygenKey, "--cikti", "plain.zip"},
                        work.path());
        // The existing output stops the run with exit 1 and keeps its old content.
        QCOMPARE(decrypt.exitCode, 1);
        QVERIFY2(decrypt.err.contains("Çıktı dosyası zaten var"), qPrintable(decrypt.err));
        QCOMPARE(readFile(work.filePath("plain.zip")), QByteArray("eski"));
        QCOMPARE(entriesOf(work.path()), (QStringList{"copy.zip.age", "plain.zip"}));
    }
};

// Runs the tests without a GUI application object; the moc include supplies the Q_OBJECT code for
// the class defined in this file.
QTEST_GUILESS_MAIN(TestRestoreAge)
#include "test_restore_age.moc"
