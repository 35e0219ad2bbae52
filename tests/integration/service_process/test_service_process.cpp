// The built qdyedek as a store starts it: in its folder, without a desktop, stopped by a signal.
#include "backup_service/core/instance_lock.h"
#include "common/settings_file.h"
#include "common/settings_keys.h"
#include "store_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace {

const QString kProgram = QStringLiteral(QD_BINARY_DIR "/backup_service/qdyedek");

// A started service in `directory`, without a notification area and without a display; with a
// file-size limit (ulimit -f) in bytes when fileSizeLimit is not 0.
std::unique_ptr<QProcess> startService(const QString& directory, rlim_t fileSizeLimit = 0) {
    auto p = std::make_unique<QProcess>();
    if (fileSizeLimit)
        p->setChildProcessModifier([fileSizeLimit] {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    p->setProgram(kProgram);
    p->setWorkingDirectory(directory);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8"));
    p->setProcessEnvironment(env);
    p->start();
    return p;
}

bool holdsLock(const QString& directory) {
    return !InstanceLock::acquire(directory).has_value();
}

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestServiceProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondServiceInTheFolderTouchesNothing();
    void sigtermAfterARunEndsTheService_data();
    void sigtermAfterARunEndsTheService();
};

// Autostart plus a manual start: the second says so and ends; the settings file is not written.
void TestServiceProcess::secondServiceInTheFolderTouchesNothing() {
    fbtest::StoreDirectory store;
    QVERIFY(store.isValid());
    store.writeSettings(fbtest::serverPassword());
    auto first = startService(store.path());
    QVERIFY(first->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holdsLock(store.path()), 10000);
    const QString ini = SettingsFile::pathIn(store.path());
    // The first one's start-up write-back of the backup times (the file had none) is over once
    // the second time's key is in the file: it is written last.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(ini).contains(QLatin1String(settingskeys::kSecondTime) + u'='),
                             30000);
    const QString before = readAll(ini);
    const QDateTime modified = QFileInfo(ini).lastModified();

    auto second = startService(store.path());
    QVERIFY(second->waitForStarted());
    QString said;
    QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromLocal8Bit(second->readAllStandardError()))
                                 .contains(InstanceLock::alreadyRunningMessage()),
                             10000);
    // Its message box waits for nobody: a stop ends it from there.
    ::kill(pid_t(second->processId()), SIGTERM);
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitCode(), 1);
    QCOMPARE(readAll(ini), before);
    QCOMPARE(QFileInfo(ini).lastModified(), modified);

    ::kill(pid_t(first->processId()), SIGTERM);
    QVERIFY(first->waitForFinished(10000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QVERIFY(!holdsLock(store.path()));
}

void TestServiceProcess::sigtermAfterARunEndsTheService_data() {
    QTest::addColumn<int>("fileSizeLimit");
    QTest::addColumn<QString>("logged");
    QTest::newRow("after a good backup") << 0 << "Yedekleme Başarıyla Bitti";
    // A limit the archive meets, as a full disk: the run fails, the service lives on.
    QTest::newRow("after a backup that met ulimit -f") << 4096 << "Yedekleme Başarısız: ";
}

// After a scheduled run has loaded the Firebird client library, whose own handlers would take
// SIGTERM over, the signal still ends the service at once and cleanly.
void TestServiceProcess::sigtermAfterARunEndsTheService() {
    QFETCH(int, fileSizeLimit);
    QFETCH(QString, logged);
    fbtest::StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb({QStringLiteral("--size"), QStringLiteral("tiny")}), QString());
    // The first tick comes 30 s after start; the two times cover the minute it falls in, also
    // when start-up is slow.
    const QDateTime tick = QDateTime::currentDateTime().addSecs(30);
    QFile ini(SettingsFile::pathIn(store.path()));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[BAGLANTI]\r\nDB_ADRES=localhost:%1\r\nSUNUCU_IP=localhost\r\n"
                             "DB_SIFRE=%2\r\n[BULUT]\r\nMAGAZA_NO=4242\r\n"
                             "IP_SERVISI=http://127.0.0.1:9\r\n[YEDEKLEME_SAATLERI]\r\n"
                             "SAAT1=%3\r\nSAAT2=%4\r\n")
                  .arg(store.database(), fbtest::serverPassword(),
                       tick.addSecs(-2).toString(QStringLiteral("HH:mm")),
                       tick.addSecs(15).toString(QStringLiteral("HH:mm")))
                  .toUtf8());
    ini.close();

    auto service = startService(store.path(), rlim_t(fileSizeLimit));
    QVERIFY(service->waitForStarted());
    const QString log = store.path() + QStringLiteral("/Yedek_Log.txt");
    // A good run ends at the upload step, which lacks its cloud settings.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains(logged), 90000);
    QVERIFY2(service->state() == QProcess::Running, "the service ended with the run");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(QStringLiteral("/proc/%1/maps").arg(service->processId()))
                                 .contains(QStringLiteral("libfbclient")),
                             10000);
    QTest::qWait(1000);
    ::kill(pid_t(service->processId()), SIGTERM);
    QVERIFY2(service->waitForFinished(10000), "SIGTERM left the service running");
    QCOMPARE(service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(service->exitCode(), 0);
    QVERIFY(QString::fromLocal8Bit(service->readAllStandardError())
                .contains(QStringLiteral("qdyedek: SIGTERM alındı, servis kapatılıyor.")));
    QVERIFY(QFileInfo::exists(store.path() + QStringLiteral("/db/4242.zip")));
}

QTEST_GUILESS_MAIN(TestServiceProcess)
#include "test_service_process.moc"
