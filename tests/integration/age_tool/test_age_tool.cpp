// Our age files against the format's reference tool, age 1.1.1: what we encrypt, age -d gives back
// byte for byte; what age encrypts (to -r, to -R, armored), we decrypt; identity files of either
// maker work with the other; and damaged files of both makers fail the check they should.
#include "cloud/age/age_encryptor.h"
#include "cloud/age/identity_file.h"
#include "tests/support/age_bytes.h"
#include "tests/support/bytes.h"
#include "tests/support/programs.h"
#include "unit/age_stream/age_cases.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Kind = AgeError::Kind;
using ageformat::chunkBytes;

// Runs against the installed age and age-keygen programs. initTestCase makes one identity file
// with our writer and one with age-keygen; index 0 of m_identities holds ours and index 1 holds
// age-keygen's.
class AgeToolTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_ours;
    QString m_keygen;
    std::vector<AgeIdentity> m_identities;
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    // "ours" picks index 0 and any other maker picks index 1; identityFile follows the same rule.
    const AgeIdentity& identity(const QString& maker) const {
        return m_identities.at(maker == "ours" ? 0 : 1);
    }
    QString identityFile(const QString& maker) const { return maker == "ours" ? m_ours : m_keygen; }

private Q_SLOTS:
    void initTestCase() {
        // Without the tools, every test in the case would fail, so the case stops here.
        QVERIFY2(ageToolsInstalled(), "age is not installed (scripts/packages/age.txt)");
        QVERIFY(m_dir.isValid());
        m_ours = path("ours.txt");
        ageidentityfile::write(m_ours, QDateTime::currentDateTime());
        m_keygen = path("keygen.txt");
        const ProgramRun keygen = runProgram("age-keygen", {"-o", m_keygen});
        QVERIFY2(keygen.exitCode == 0, qPrintable(keygen.err));
        // Takes the first identity in each file.
        m_identities = {ageidentityfile::read(m_ours).front(),
                        ageidentityfile::read(m_keygen).front()};
        // Each tool reads the other's identity file to the same recipient.
        const ProgramRun ours = runProgram("age-keygen", {"-y", m_ours});
        // age-keygen -y derives the recipient from an identity file; matching our reading for both
        // files shows that each maker reads the other's files.
        QCOMPARE(ours.out.trimmed(), m_identities[0].recipient().toString());
        QCOMPARE(runProgram("age-keygen", {"-y", m_keygen}).out.trimmed(),
                 m_identities[1].recipient().toString());
    }

    void oursToAge_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("maker");
        // Sizes sit around chunk boundaries: empty, one byte, one below, exactly one chunk, one
        // above, three chunks, and 5<<20 plus 123 = 5243003 bytes, which is not a chunk multiple.
        for (const qsizetype size : {qsizetype(0), qsizetype(1), chunkBytes - 1, chunkBytes,
                                     chunkBytes + 1, 3 * chunkBytes, qsizetype(5 << 20) + 123})
            for (const char* maker : {"ours", "age-keygen"})
                QTest::addRow("%lld bytes, identity of %s", qlonglong(size), maker)
                    << size << QString::fromLatin1(maker);
    }
    void oursToAge() {
        QFETCH(qsizetype, size);
        QFETCH(QString, maker);
        // Seeding with the size keeps each row's data reproducible and different from the other
        // rows.
        const QByteArray plain = seededBytes(size, quint32(size));
        QVERIFY(writeFile(path("ours.age"), encryptedByUs(plain, {identity(maker).recipient()})));
        // Removes the previous row's output so a stale file cannot satisfy the compare.
        QFile::remove(path("plain"));
        const ProgramRun age = runProgram(
            "age", {"-d", "-i", identityFile(maker), "-o", path("plain"), path("ours.age")});
        QVERIFY2(age.exitCode == 0, qPrintable(age.err));
        QCOMPARE(readFile(path("plain")), plain);
    }

    void ageToOurs_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("form");
        for (const qsizetype size : {qsizetype(0), qsizetype(1), chunkBytes - 1, chunkBytes,
                                     chunkBytes + 1, 3 * chunkBytes, qsizetype(5 << 20) + 123})
            for (const char* maker : {"ours", "age-keygen"})
                for (const char* form : {"-r", "-R", "-a"})
                    QTest::addRow("%lld bytes, identity of %s, age %s", qlonglong(size), maker,
                                  form)
                        << size << QString::fromLatin1(maker) << QString::fromLatin1(form);
    }
    void ageToOurs() {
        QFETCH(qsizetype, size);
        QFETCH(QString, maker);
        QFETCH(QString, form);
        // The seed is size + 1, so this data differs from oursToAge's data for the same size.
        const QByteArray plain = seededBytes(size, quint32(size) + 1);
        const QString recipient = QString::fromLatin1(identity(maker).recipient().toString());
        // A comment line in the recipients file also tests that age -R skips it.
        QVERIFY(writeFile(path("recipients.txt"), "# the chain\n" + recipient.toLatin1() + "\n"));
        // "-a" adds armor to a plain -r; anything other than "-R" or "-a" gives a plain -r.
        const QStringList to = form == "-R"   ? QStringList{"-R", path("recipients.txt")}
                               : form == "-a" ? QStringList{"-a", "-r", recipient}
                                              : QStringList{"-r", recipient};
        // The plaintext goes in on standard input and the encrypted file comes back on standard
        // output.
        const ProgramRun age = runProgram("age", to, {}, plain);
        QVERIFY2(age.exitCode == 0, qPrintable(age.err));
        const agetest::Outcome outcome =
            agetest::decrypt(age.out, ageidentityfile::read(identityFile(maker)));
        // An empty message means decryption reported no error.
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.released, plain);
    }

    // Straight from the tool's output: a source that delivers its bytes as they come.
    void fromPipe_data() {
        QTest::addColumn<QStringList>("form");
        QTest::newRow("binary") << QStringList();
        QTest::newRow("armored") << QStringList{"-a"};
    }
    void fromPipe() {
        QFETCH(QStringList, form);
        // Three chunks and five bytes, so the last chunk is partial.
        const QByteArray plain = seededBytes(3 * chunkBytes + 5, 4);
        QVERIFY(writeFile(path("plain"), plain));
        QProcess age;
        age.start("age",
                  form + QStringList{"-r",
                                     QString::fromLatin1(m_identities[1].recipient().toString()),
                                     path("plain")});
        QVERIFY(age.waitForStarted());
        QByteArray released;
        try {
            // Reads from the running process as its output arrives; an empty chunk ends the
            // stream.
            AgeDecryptor decryptor(age, {m_identities[1]});
            for (QByteArrayView chunk; !(chunk = decryptor.nextChunk()).isEmpty();)
                released += chunk.toByteArray();
        } catch (const AgeError& error) {
            // QFAIL returns from the test, so the process is not waited for in that case.
            QFAIL(error.what());
        }
        // Waits after reading everything, so the exit code checked next is final.
        age.waitForFinished();
        QCOMPARE(age.exitCode(), 0);
        QCOMPARE(released, plain);
    }

    // Damaged copies of files of both makers, encrypted to the identity under test and one more.
    void damage_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("released");
        QTest::addColumn<bool>("cut");
        // A second recipient gives each header two stanzas, one of which our identity cannot open.
        const AgeRecipient other = AgeIdentity::generate().recipient();
        // 900 bytes fit in one chunk; for sizes below 1000, damages gets true.
        for (const qsizetype size : {qsizetype(900), 3 * chunkBytes, 3 * chunkBytes + 1000}) {
            const QByteArray plain = seededBytes(size, quint32(size) + 2);
            const ProgramRun age =
                runProgram("age",
                           {"-r", QString::fromLatin1(m_identities[0].recipient().toString()), "-r",
                            QString::fromLatin1(other.toString())},
                           {}, plain);
            QVERIFY2(age.exitCode == 0, qPrintable(age.err));
            const QByteArray ours = encryptedByUs(plain, {m_identities[0].recipient(), other});
            // The same damages are applied to the age file and to ours.
            for (const auto& [maker, file] : {std::pair{"age", age.out}, std::pair{"ours", ours}})
                for (const agetest::Damage& damage : agetest::damages(file, size, size < 1000))
                    QTest::addRow("%s, %lld bytes, %s", maker, qlonglong(size),
                                  qPrintable(damage.name))
                        << damage.file << int(damage.kind) << plain.left(damage.released)
                        << damage.name.startsWith("cut");
        }
    }
    void damage() {
        QFETCH(QByteArray, file);
        QFETCH(int, kind);
        QFETCH(QByteArray, released);
        QFETCH(bool, cut);
        // Decrypts with our identity, which is among the recipients, so the failure must come from
        // the damage itself.
        const agetest::Outcome outcome = agetest::decrypt(file, {m_identities[0]});
        QVERIFY2(outcome.failure, "the damaged file decrypted");
        QCOMPARE(int(*outcome.failure), kind);
        QCOMPARE(outcome.released, released);
        // The reference tool refuses the same file (cuts are many; they are left to us).
        if (!cut) {
            QVERIFY(writeFile(path("damaged.age"), file));
            QVERIFY(runProgram("age", {"-d", "-i", m_ours, path("damaged.age")}).exitCode != 0);
        }
    }

    void wrongIdentity_data() {
        QTest::addColumn<QString>("maker");
        QTest::newRow("age") << "age";
        QTest::newRow("ours") << "ours";
    }
    void wrongIdentity() {
        QFETCH(QString, maker);
        const QByteArray plain = "kasa";
        const QByteArray file =
            maker == "age"
                ? runProgram("age",
                             {"-r", QString::fromLatin1(m_identities[0].recipient().toString())},
                             {}, plain)
                      .out
                : encryptedByUs(plain, {m_identities[0].recipient()});
        // The age-keygen identity is not a recipient, so no stanza matches and nothing may be
        // released.
        const agetest::Outcome outcome = agetest::decrypt(file, {m_identities[1]});
        QCOMPARE(outcome.failure, Kind::NoIdentityMatched);
        QVERIFY(outcome.released.isEmpty());
        QVERIFY(writeFile(path("other.age"), file));
        // The reference tool refuses the file with the same identity.
        QVERIFY(runProgram("age", {"-d", "-i", m_keygen, path("other.age")}).exitCode != 0);
    }
};

// QTEST_GUILESS_MAIN makes only a QCoreApplication, because nothing here needs widgets.
QTEST_GUILESS_MAIN(AgeToolTest)
#include "test_age_tool.moc"
