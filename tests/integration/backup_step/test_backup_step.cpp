// The backup step against the local Firebird server: the order of its status lines, log lines,
// event-loop points and the compression, after a completed and after a failed request.
#include "backup_service/core/backup_step.h"
#include "cloud/zip_writer.h"
#include "step_harness.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

using fbtest::contents;
using fbtest::expectedTrace;
using fbtest::Outcome;
using fbtest::runStep;
using fbtest::StoreDirectory;
using fbtest::Window;

// Every test function builds its own store folder and makes it the current directory, because the
// step and the compression double resolve the backup file against the current directory; cleanup
// puts the directory back after each one.
class BackupStepTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Stops the whole case when the tr_TR.UTF-8 locale cannot be set, since the expected status
    // and log texts are written for that locale; it also remembers the starting directory.
    void initTestCase();
    void cleanup();
    void run_data();
    void run();
    void earlierBackupFileIsPackedAfterFailure_data();
    void earlierBackupFileIsPackedAfterFailure();
    void earlierBackupFileIsReplaced();
    void incompleteArchiveFailsTheStep_data();
    void incompleteArchiveFailsTheStep();
    void storeConnectionIsClosedFirst();
    void secondBackupKeepsTheLoadedLibrary();

private:
    // The directory current at start, restored by cleanup so one test's setCurrent does not carry
    // into the next.
    QString m_startDirectory;
};

void BackupStepTest::initTestCase() {
    QVERIFY2(fbtest::useTurkishLocale(), "tr_TR.UTF-8 is missing: run scripts/setup");
    m_startDirectory = QDir::currentPath();
}

void BackupStepTest::cleanup() {
    QDir::setCurrent(m_startDirectory);
}

// Each row gives whether a database is made, the password ("-" leaves the key out), the store id,
// the compression double's result, the failure class runStep should return and a fragment of its
// message, with %1 standing for the store folder.
void BackupStepTest::run_data() {
    QTest::addColumn<bool>("makeDatabase");
    QTest::addColumn<QString>("password"); // "-" for no DB_SIFRE key
    QTest::addColumn<QString>("storeId");
    QTest::addColumn<bool>("zipResult");
    QTest::addColumn<QString>("failureKind");
    QTest::addColumn<QString>("failureText");

    const QString good = fbtest::serverPassword();
    // Empty kind and text mean runStep returned an empty Outcome: the request and the packing both
    // succeeded.
    QTest::newRow("completed") << true << good << "1001" << true << ""
                               << "";
    // The server backup succeeds but the double returns false, so the step throws ArchiveError
    // naming the incomplete archive.
    QTest::newRow("completed, compression fails")
        << true << good << "1001" << false << "archive"
        << "Yedek arşivi %1/db/1001.zip eksiksiz yazılamadı; buluta yükleme yapılmayacak.";
    // An empty id still completes; the archive path expectedTrace builds is then ".../db/.zip".
    QTest::newRow("empty store id") << true << good << "" << true << ""
                                    << "";
    // The server refuses the login and its own message reaches the Outcome as class "firebird".
    QTest::newRow("wrong password")
        << true << "wrong-password"
        << "1001" << false << "firebird"
        << "Your user name and password are not defined. Ask your database administrator to set "
           "up a Firebird login.";
    // Without the database file the server's I/O error names %1/db/2013.VRM in the store folder.
    QTest::newRow("no database file")
        << false << good << "1001" << false << "firebird"
        << "I/O error during \"open\" operation for file \"%1/db/2013.VRM\"\n"
           "Error while trying to open file\nNo such file or directory";
    // Without DB_SIFRE the step throws MissingSettingError, whose text names the key and its
    // section.
    QTest::newRow("no DB_SIFRE key") << true << "-"
                                     << "1001" << false << "setting"
                                     << "DB_SIFRE of section [BAGLANTI]";
}

// Runs one row, then, for a completed request, restores the backup with gbak and compares the
// restored database with the source.
void BackupStepTest::run() {
    QFETCH(bool, makeDatabase);
    QFETCH(QString, password);
    QFETCH(QString, storeId);
    QFETCH(bool, zipResult);
    QFETCH(QString, failureKind);
    QFETCH(QString, failureText);

    StoreDirectory store;
    QVERIFY(store.isValid());
    if (makeDatabase)
        QCOMPARE(store.makeStoreDb(), QString());
    // The "-" sentinel becomes std::nullopt, which makes writeSettings leave the DB_SIFRE key out.
    store.writeSettings(password == QStringLiteral("-") ? std::nullopt
                                                        : std::optional<QString>(password));
    QVERIFY(QDir::setCurrent(store.path()));

    Window window(store.path());
    Tdm1 dm1(store.path());
    // runStep catches the step's exceptions, so the row's expectations are checked against a kind
    // and a message rather than a throw.
    const Outcome outcome = runStep(window, dm1, storeId, zipResult);

    // archived means no failure at all; completed means the server backup finished even if packing
    // failed. The "completed, compression fails" row gives archived false and completed true: its
    // trace has the backup success lines but no final success log line.
    const bool archived = failureKind.isEmpty();
    const bool completed = archived || failureKind == QStringLiteral("archive");
    QCOMPARE(outcome.kind, failureKind);
    // The %1 in failureText is replaced by the folder before matching, and contains needs only the
    // fragment to match.
    QVERIFY2(outcome.message.contains(failureText.replace(QStringLiteral("%1"), store.path())),
             qPrintable(outcome.message));
    QCOMPARE(window.trace,
             expectedTrace(completed,
                           store.path() + QStringLiteral("/db/") + storeId + QStringLiteral(".zip"),
                           archived));
    // The compression is called in every row, as the trace shows, but its copy of the source
    // succeeds only when a backup file lies there, which after a failed request with no earlier
    // file it does not.
    QCOMPARE(QFile::exists(store.backupFile()), completed);
    QCOMPARE(window.packed, completed);
    if (!completed)
        return;

    // The file that was packed is the finished backup, and the server can restore it.
    QCOMPARE(contents(window.packedCopy), contents(store.backupFile()));
    const QString restored = store.path() + QStringLiteral("/db/restored.fdb");
    // gbak -c through the service manager creates a new database from the backup; a zero exit code
    // is the first proof the file is usable.
    const fbtest::Output restore = fbtest::run(
        QStringLiteral("gbak"),
        {QStringLiteral("-c"), QStringLiteral("-se"), QStringLiteral("localhost:service_mgr"),
         QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
         fbtest::serverPassword(), store.backupFile(), restored});
    QVERIFY2(restore.exitCode == 0, qPrintable(restore.text));
    // Each listed table must hold as many rows in the restored database as in the source.
    for (const char* table : {"URUNLER", "UFIYDEG", "STOK", "SBASLIK", "firmabilgi"}) {
        const QString count = QStringLiteral("SELECT COUNT(*) FROM %1;").arg(QLatin1String(table));
        QCOMPARE(fbtest::isqlValue(restored, count), fbtest::isqlValue(store.database(), count));
    }
    // A product name with Turkish letters must come back unchanged through backup and restore.
    QCOMPARE(fbtest::isqlValue(restored, QStringLiteral("SELECT FIRST 1 URUNADI FROM URUNLER "
                                                        "WHERE URUNKODU = 'U000000004';")),
             QStringLiteral("Sığır Kıyma 500 g No4"));
}

// The two ways the request fails in this test: a refused login and a missing database file.
void BackupStepTest::earlierBackupFileIsPackedAfterFailure_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("makeDatabase");
    QTest::newRow("wrong password") << "wrong-password" << true;
    QTest::newRow("no database file") << fbtest::serverPassword() << false;
}

// A file from an earlier run lies at the backup path; after the failed request the step still
// packs whatever lies there and leaves it as it was.
void BackupStepTest::earlierBackupFileIsPackedAfterFailure() {
    QFETCH(QString, password);
    QFETCH(bool, makeDatabase);
    StoreDirectory store;
    QVERIFY(store.isValid());
    if (makeDatabase)
        QCOMPARE(store.makeStoreDb(), QString());
    store.writeSettings(password);
    // Fixed marker bytes, so both the packed copy and the file on disk can be compared with them
    // exactly.
    const QByteArray earlier = "yedek: önceki çalışmadan kalan dosya";
    {
        QFile f(store.backupFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    QVERIFY(QDir::setCurrent(store.path()));

    Window window(store.path());
    Tdm1 dm1(store.path());
    const Outcome outcome = runStep(window, dm1, QStringLiteral("1001"), true);

    QCOMPARE(outcome.kind, QStringLiteral("firebird"));
    // A failed request's trace: no backup success lines, but the packing lines are still there.
    QCOMPARE(window.trace, expectedTrace(false, store.path() + QStringLiteral("/db/1001.zip")));
    QVERIFY(window.packed);
    QCOMPARE(contents(window.packedCopy), earlier);
    QCOMPARE(contents(store.backupFile()), earlier);
}

// Two faults: the real writer hitting a file size limit, and a packing that claims success while
// an older archive stays at the path.
void BackupStepTest::incompleteArchiveFailsTheStep_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("disk full while packing") << "disk full";
    QTest::newRow("earlier archive left in place") << "stale archive";
}

// The real writer on a full disk, and a packing that leaves the archive of an earlier backup:
// either way the run must count as failed, or the upload would replace the good cloud copy.
void BackupStepTest::incompleteArchiveFailsTheStep() {
    // The step is built here with the writer directly, without runStep's recording compression, so
    // the real writer meets the limit.
    QFETCH(QString, fault);
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb(), QString());
    store.writeSettings(fbtest::serverPassword());
    QVERIFY(QDir::setCurrent(store.path()));
    const QString archive = store.path() + QStringLiteral("/db/1001.zip");

    // The real writer by default; for the stale archive, a double that returns true and writes
    // nothing, so the older archive is all that lies at the path.
    CreateZipfileFunction pack = &CreateZipfile;
    if (fault == QStringLiteral("stale archive")) {
        // A complete archive of an older, smaller backup file, and a packing that cannot replace
        // it.
        QTemporaryDir older;
        // The older source is named 2013.fbk like the real backup, so its archive has the expected
        // entry and differs only in size.
        QFile old(older.filePath(QStringLiteral("2013.fbk")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("eski yedek");
        old.close();
        // A complete archive at the exact path the step will pack to.
        QVERIFY(CreateZipfile(archive, old.fileName()));
        pack = [](const QString&, const QString&) { return true; };
    }
    // The Firebird server writes the backup file; only this process's own writes hit the limit.
    rlimit saved{};
    // The current limit is saved so the guard can put it back.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The guard restores the limit and the previous handler whenever the function returns, also
    // after a failed check.
    const auto restore = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    });

    Window window(store.path());
    Tdm1 dm1(store.path());
    // The 512-byte cap is set only when the step reaches its gate, so everything the test wrote
    // before is unaffected and the cap meets the packing.
    window.onGate = [&] {
        if (fault != QStringLiteral("disk full"))
            return;
        rlimit small = saved;
        small.rlim_cur = 512;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    };
    BackupStep step(window.context, dm1, pack);
    // ArchiveError must leave step.run; any other outcome fails the test.
    QVERIFY_THROWS_EXCEPTION(
        ArchiveError, step.run(QStringLiteral("1001"),
                               SettingsSnapshot(SettingsFile(SettingsFile::pathIn(store.path())))));
    // The success log line must be missing, as the run counts as failed.
    QVERIFY(!window.trace.contains(QStringLiteral("log:Yedekleme Başarıyla Bitti")));
    // The backup file is larger than the 512-byte cap, which shows the server's write was not
    // capped and only the packing was.
    QVERIFY(QFileInfo(store.backupFile()).size() > 512);
}

// A large earlier file at the backup path must be replaced by a new, restorable backup.
void BackupStepTest::earlierBackupFileIsReplaced() {
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb(), QString());
    store.writeSettings(fbtest::serverPassword());
    // 100000 bytes of one letter, which no real backup equals, so any change shows a rewrite.
    const QByteArray earlier(100000, 'e');
    {
        QFile f(store.backupFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    // The server's user must be able to replace it.
    QVERIFY(QFile::setPermissions(store.backupFile(), QFile::Permissions(0x6666)));
    QVERIFY(QDir::setCurrent(store.path()));

    Window window(store.path());
    Tdm1 dm1(store.path());
    const Outcome outcome = runStep(window, dm1, QStringLiteral("1001"), true);

    QCOMPARE(outcome.message, QString());
    const QByteArray written = contents(store.backupFile());
    QVERIFY(written != earlier);
    QCOMPARE(contents(window.packedCopy), written);
    // Restoring the new file into r.fdb proves it is a whole backup, not the earlier bytes partly
    // overwritten.
    const fbtest::Output check = fbtest::run(
        QStringLiteral("gbak"),
        {QStringLiteral("-c"), QStringLiteral("-se"), QStringLiteral("localhost:service_mgr"),
         QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
         fbtest::serverPassword(), store.backupFile(), store.path() + QStringLiteral("/db/r.fdb")});
    QVERIFY2(check.exitCode == 0, qPrintable(check.text));
}

// The step must close an open store connection before it logs anything.
void BackupStepTest::storeConnectionIsClosedFirst() {
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb(), QString());
    store.writeSettings(fbtest::serverPassword());
    QVERIFY(QDir::setCurrent(store.path()));
    Tdm1 dm1(store.path());
    // The connection is opened before the step so the step has one to close.
    dm1.connect();
    QVERIFY(dm1.connected());

    Window window(store.path());
    QStringList seen;
    window.onGate = [&] { seen << QStringLiteral("gate: %1").arg(dm1.connected()); };
    window.onLog = [&] { seen << QStringLiteral("log: %1").arg(dm1.connected()); };
    const Outcome outcome = runStep(window, dm1, QStringLiteral("1001"), true);

    QCOMPARE(outcome.message, QString());
    // At the gate the connection is still open ("1"); at both log lines, start and success, it is
    // closed ("0"), so the step closes it after the gate and before its first log line.
    QCOMPARE(seen, (QStringList{"gate: 1", "log: 0", "log: 0"}));
    QCOMPARE(window.trace, expectedTrace(true, store.path() + QStringLiteral("/db/1001.zip")));
}

// Two runs in different folders within one process: the client library loaded for the first must
// serve the second.
void BackupStepTest::secondBackupKeepsTheLoadedLibrary() {
    StoreDirectory first;
    StoreDirectory second;
    QVERIFY(first.isValid() && second.isValid());
    for (StoreDirectory* store : {&first, &second}) {
        QCOMPARE(store->makeStoreDb(), QString());
        store->writeSettings(fbtest::serverPassword());
    }

    QVERIFY(QDir::setCurrent(first.path()));
    Window window1(first.path());
    Tdm1 dm1(first.path());
    QCOMPARE(runStep(window1, dm1, QStringLiteral("1001"), true).message, QString());
    // The address of the client after the first run, kept for the final comparison.
    const firebird::Client* loaded = &firebird::Client::load({first.path(), "libfbclient.so.2"});

    // A client library in the second folder that cannot load: were it loaded, the step would fail.
    {
        // A file named libfbclient.so in the second folder that is not a shared object.
        QFile broken(second.path() + QStringLiteral("/libfbclient.so"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a shared object");
    }
    QVERIFY(QDir::setCurrent(second.path()));
    Window window2(second.path());
    Tdm1 dm2(second.path());
    QCOMPARE(runStep(window2, dm2, QStringLiteral("1002"), true).message, QString());
    QCOMPARE(window2.trace, expectedTrace(true, second.path() + QStringLiteral("/db/1002.zip")));
    QVERIFY(QFile::exists(second.backupFile()));
    // Asking for the second folder returns the very object loaded for the first.
    QCOMPARE(&firebird::Client::load({second.path(), "libfbclient.so.2"}), loaded);
}

QTEST_GUILESS_MAIN(BackupStepTest)
#include "test_backup_step.moc"
