// The engine alone, without a window, on the real Firebird server: a tick at a backup time runs
// the backup and the upload, and what the operator must see outside the window reaches it.
#include "backup_service/core/backup_service.h"
#include "cloud/zip_writer.h"
#include "common/settings_file.h"
#include "store_fixture.h"
#include "support/fixed_clock.h"
#include "support/quiet_view.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>

namespace {

// The window's part as the engine sees it, recorded.
class RecordingView final : public QuietView {
public:
    QStringList status;
    QStringList log;
    QStringList failures;
    QStringList schedule;

    void addStatusText(const QString& line) override { status << line; }
    void writeLog(const QString& line) override { log << line; }
    void reportFailure(const QString& reason) override { failures << reason; }
    QString firstTime() const override { return QStringLiteral("09:50"); }
    QString secondTime() const override { return QStringLiteral("18:50"); }
    void setScheduleEnabled(bool on) override {
        schedule << (on ? QStringLiteral("on") : QStringLiteral("off"));
    }
};

} // namespace

class TestBackupService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A good backup and an upload that cannot start (no cloud server configured): the backup's
    // milestones are logged, the upload's reason is reported, nothing is dated, and the schedule
    // is armed again for the next time.
    void uploadFailureAfterGoodBackupIsReported() {
        QVERIFY2(fbtest::useTurkishLocale(), "tr_TR.UTF-8 is missing: run scripts/setup");
        fbtest::StoreDirectory store;
        QVERIFY(store.isValid());
        QCOMPARE(store.makeStoreDb({QStringLiteral("--size"), QStringLiteral("tiny")}), QString());
        store.writeSettings(fbtest::serverPassword());
        SettingsFile(SettingsFile::pathIn(store.path()))
            .writeString(QStringLiteral("BULUT"), QStringLiteral("MAGAZA_NO"),
                         QStringLiteral("4711"));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(store.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });

        RecordingView view;
        FixedClock clock(QDateTime(QDate(2026, 12, 13), QTime(9, 50, 10)));
        BackupService::Setup setup;
        setup.clock = &clock;
        setup.workingDirectory = store.path();
        setup.createZipfile = &CreateZipfile;
        BackupService service(view, std::move(setup));
        service.tick(clock.now());

        QCOMPARE(view.log, (QStringList{"Yedekleme Başladı", "Yedekleme Başarıyla Bitti"}));
        QCOMPARE(view.failures.size(), 1);
        QVERIFY2(view.failures.front().startsWith(QStringLiteral("Buluta yükleme yapılamadı: ")) &&
                     view.failures.front().contains(QStringLiteral("SUNUCU")),
                 qPrintable(view.failures.front()));
        QVERIFY(view.status.last().endsWith(service.uploadFailure()));
        QVERIFY(QFile::exists(store.path() + QStringLiteral("/db/4711.zip")));
        QCOMPARE(fbtest::isqlValue(store.database(),
                                   QStringLiteral("SELECT COUNT(*) FROM firmabilgi WHERE "
                                                  "SONYEDEKTARIHI IS NOT NULL;")),
                 QStringLiteral("0"));
        QCOMPARE(view.schedule, (QStringList{"off", "on"}));
        QCOMPARE(service.runs().slot(), 1);
        QVERIFY(!service.runs().busy());
    }
};

QTEST_GUILESS_MAIN(TestBackupService)
#include "test_backup_service.moc"
