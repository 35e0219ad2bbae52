// The backup step when the Firebird client library cannot be loaded: a process of its own, since
// the library, once loaded, stays loaded.
#include "step_harness.h"
#include "store_fixture.h"

#include <QDir>
#include <QTest>

using namespace fbtest;

// Both test slots change the working directory into their own temporary store; cleanup switches
// back after each one.
class BackupWithoutClientLibrary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void missingLibraryFailsAfterCompression();
    void nextStepLoadsTheLibrary();

private:
    // The directory the process started in. Without restoring it, the next test would resolve
    // relative paths inside a store folder that has already been removed.
    QString m_startDirectory;
};

void BackupWithoutClientLibrary::initTestCase() {
    QVERIFY2(useTurkishLocale(), "tr_TR.UTF-8 is missing: run scripts/setup");
    m_startDirectory = QDir::currentPath();
}

void BackupWithoutClientLibrary::cleanup() {
    QDir::setCurrent(m_startDirectory);
}

// Names a client library that does not exist. The step must fail with kind "load", and the message
// must list both the store's own libfbclient.so, marked as not present, and the given name. The
// trace must match a failed run for db/1001.zip, no backup file may be left, and nothing may be
// packed.
void BackupWithoutClientLibrary::missingLibraryFailsAfterCompression() {
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb(), QString());
    store.writeSettings(serverPassword());
    QVERIFY(QDir::setCurrent(store.path()));

    Window window(store.path());
    Tdm1 dm1(store.path(), "libfbclient-absent.so.2");
    const Outcome outcome =
        runStep(window, dm1, QStringLiteral("1001"), false, "libfbclient-absent.so.2");

    QCOMPARE(outcome.kind, QStringLiteral("load"));
    QVERIFY2(
        outcome.message.contains(store.path() + QStringLiteral("/libfbclient.so (not present)")),
        qPrintable(outcome.message));
    QVERIFY2(outcome.message.contains(QStringLiteral("libfbclient-absent.so.2")),
             qPrintable(outcome.message));
    QCOMPARE(window.trace, expectedTrace(false, store.path() + QStringLiteral("/db/1001.zip")));
    QVERIFY(!QFile::exists(store.backupFile()));
    QVERIFY(!window.packed);
}

// QTest runs slots in declaration order, so this runs after the failed load in the same process.
// An empty message and a packed result show that the earlier attempt left nothing that blocks
// loading the default library.
void BackupWithoutClientLibrary::nextStepLoadsTheLibrary() {
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb(), QString());
    store.writeSettings(serverPassword());
    QVERIFY(QDir::setCurrent(store.path()));

    Window window(store.path());
    Tdm1 dm1(store.path());
    const Outcome outcome = runStep(window, dm1, QStringLiteral("1001"), true);

    QCOMPARE(outcome.message, QString());
    QCOMPARE(window.trace, expectedTrace(true, store.path() + QStringLiteral("/db/1001.zip")));
    QVERIFY(window.packed);
}

QTEST_GUILESS_MAIN(BackupWithoutClientLibrary)
#include "test_firebird_backup_no_client.moc"
