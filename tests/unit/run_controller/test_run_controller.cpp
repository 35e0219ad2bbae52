#include "backup_service/core/run_controller.h"
#include "cloud/store_identifier.h"
#include "support/fixed_clock.h"
#include "support/quiet_view.h"

#include <QScopeGuard>
#include <QTest>
#include <clocale>
#include <stdexcept>

namespace {

// Steps and controls of a window, recorded in the order they were used.
struct World : QuietView, RunSteps {
    QStringList events;
    QString time1 = QStringLiteral("09:50");
    QString time2 = QStringLiteral("18:50");
    bool timerEnabled = true;
    std::optional<QString> storeId = QStringLiteral("1001");
    std::function<void()> backup = [] {};
    // A successful upload re-arms the schedule, as the real step does.
    std::function<void(RunController&)> upload = [](RunController& r) { r.transferCompleted(); };
    FixedClock clock;
    RunContext context{*this, clock, QString()};
    std::unique_ptr<RunController> runs = std::make_unique<RunController>(context, *this);

    void addStatusText(const QString& line) override {
        // The timestamp is the clock's; the message is what the controller chose.
        events << QStringLiteral("status") +
                      line.mid(localeformat::timestampText(clock.now()).size());
    }
    void letEventsThrough() override { events << QStringLiteral("events"); }
    void gate() override { events << QStringLiteral("gate"); }
    QString firstTime() const override { return time1; }
    QString secondTime() const override { return time2; }
    void setScheduleEnabled(bool on) override {
        timerEnabled = on;
        events << (on ? QStringLiteral("timer on") : QStringLiteral("timer off"));
    }

    std::optional<QString> storeIdentifier() override { return storeId; }
    void backupStep() override {
        events << QStringLiteral("backup %1").arg(runs->storeIdentifier());
        backup();
    }
    void uploadStep() override {
        events << QStringLiteral("upload slot %1%2")
                      .arg(runs->slot())
                      .arg(runs->backupFailed() ? QStringLiteral(" after failure") : QString());
        upload(*runs);
    }

    void tick(int h, int m, int s) { runs->tick(QDateTime(QDate(2026, 12, 13), QTime(h, m, s))); }
};

} // namespace

class TestRunController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tickStartsTheMatchingSlot_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<int>("slot");
        QTest::newRow("slot 1 at 09:50:00") << QTime(9, 50, 0) << 1;
        QTest::newRow("slot 1 at 09:50:59") << QTime(9, 50, 59) << 1;
        QTest::newRow("slot 2 at 18:50:17") << QTime(18, 50, 17) << 2;
        QTest::newRow("09:49:59 starts nothing") << QTime(9, 49, 59) << 0;
        QTest::newRow("09:51:00 starts nothing") << QTime(9, 51, 0) << 0;
    }

    void tickStartsTheMatchingSlot() {
        QFETCH(QTime, time);
        QFETCH(int, slot);
        World w;
        w.tick(time.hour(), time.minute(), time.second());
        QStringList expected{"gate"};
        if (slot)
            expected << "timer off"
                     << "gate"
                     << "events"
                     << "backup 1001" << QStringLiteral("upload slot %1").arg(slot) << "timer on"
                     << "timer on";
        QCOMPARE(w.events, expected);
        QCOMPARE(w.runs->slot(), slot ? slot : 1);
        QVERIFY(!w.runs->busy());
        QVERIFY(w.timerEnabled);
    }

    void manualRunKeepsScheduleState() {
        World w;
        w.upload = [](RunController&) {}; // no transfer completed
        w.runs->runSequence();
        QCOMPARE(w.events, (QStringList{"gate", "events", "backup 1001", "upload slot 1"}));
        QVERIFY(w.timerEnabled);
        QVERIFY(!w.runs->busy());

        // After a scheduled slot-2 run, a manual run uploads under slot 2.
        w.tick(18, 50, 5);
        w.events.clear();
        w.runs->runSequence();
        QCOMPARE(w.events, (QStringList{"gate", "events", "backup 1001", "upload slot 2"}));
    }

    void bothTimesEqualRunBothSlots() {
        World w;
        w.time1 = w.time2 = QStringLiteral("12:00");
        w.tick(12, 0, 10);
        QCOMPARE(w.events.filter(QStringLiteral("upload")),
                 (QStringList{"upload slot 1", "upload slot 2"}));
    }

    // A run shorter than the tick is followed by a tick in the same minute; it must not run the
    // slot again, whether the run went well or not.
    void slotRunsOncePerMatchingMinute_data() {
        QTest::addColumn<bool>("uploadFails");
        QTest::newRow("good run") << false;
        QTest::newRow("failed run") << true;
    }

    void slotRunsOncePerMatchingMinute() {
        QFETCH(bool, uploadFails);
        World w;
        if (uploadFails)
            w.upload = [](RunController&) { throw std::runtime_error("server down"); };
        const auto tick = [&w](int day, int h, int m, int s) {
            try {
                w.runs->tick(QDateTime(QDate(2026, 12, day), QTime(h, m, s)));
            } catch (const std::runtime_error&) {
            }
        };
        tick(13, 9, 50, 1);
        tick(13, 9, 50, 31);
        QCOMPARE(w.events.filter(QStringLiteral("upload")).size(), 1);
        // The same time on the next day runs again, and so does the other slot.
        tick(14, 9, 50, 5);
        tick(14, 18, 50, 5);
        QCOMPARE(w.events.filter(QStringLiteral("upload")),
                 (QStringList{"upload slot 1", "upload slot 1", "upload slot 2"}));
    }

    // The clock is compared as 24-hour HH:MM whatever the locale's time format.
    void twelveHourLocaleMatchesTwentyFourHourFields() {
        const QByteArray previous = std::setlocale(LC_ALL, nullptr);
        QVERIFY2(std::setlocale(LC_ALL, "en_US.UTF-8"),
                 "en_US.UTF-8 is missing: run scripts/setup");
        const auto restore = qScopeGuard([&] { std::setlocale(LC_ALL, previous.constData()); });
        World w;
        w.time1 = QStringLiteral("01:23");
        w.tick(13, 23, 0);
        QVERIFY(w.events.filter(QStringLiteral("upload")).isEmpty());
        w.tick(18, 50, 0);
        w.tick(1, 23, 0);
        QCOMPARE(w.events.filter(QStringLiteral("upload")),
                 (QStringList{"upload slot 2", "upload slot 1"}));
    }

    void emptyFieldNeverMatches() {
        World w;
        w.time1 = w.time2 = QStringLiteral("  :  ");
        for (int h = 0; h < 24; ++h)
            for (int m = 0; m < 60; ++m)
                w.tick(h, m, 0);
        QVERIFY(w.events.filter(QStringLiteral("backup")).isEmpty());
    }

    void slotOneErrorEndsTheTickAndRearms() {
        World w;
        w.time1 = w.time2 = QStringLiteral("12:00");
        w.upload = [](RunController&) { throw std::runtime_error("server down"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.tick(12, 0, 10));
        QCOMPARE(w.events.filter(QStringLiteral("upload")), QStringList{"upload slot 1"});
        // Re-armed although no transfer completed.
        QVERIFY(w.timerEnabled);
        QVERIFY(!w.runs->busy());
        QCOMPARE(w.events.last(), QStringLiteral("timer on"));
    }

    void backupErrorStillUploadsThenPassesOn() {
        World w;
        w.backup = [] { throw std::runtime_error("backup failed"); };
        w.upload = [](RunController&) {};
        try {
            w.runs->runSequence();
            QFAIL("the backup error was swallowed");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("backup failed"));
        }
        QCOMPARE(w.events.last(), QStringLiteral("upload slot 1 after failure"));
    }

    void uploadErrorReplacesBackupError() {
        World w;
        w.backup = [] { throw std::runtime_error("backup failed"); };
        w.upload = [](RunController&) { throw std::logic_error("upload failed"); };
        QVERIFY_THROWS_EXCEPTION(std::logic_error, w.runs->runSequence());
    }

    void nestedStartIsRefused() {
        World w;
        w.backup = [&w] { w.runs->runSequence(); };
        w.runs->runSequence();
        QCOMPARE(w.events, (QStringList{"gate", "events", "backup 1001", "gate",
                                        QStringLiteral("status") + RunController::busyMessage(),
                                        "upload slot 1", "timer on"}));
    }

    void tickNestedInManualRun() {
        World w;
        w.backup = [&w] {
            w.tick(9, 50, 20);
            w.tick(9, 52, 0);
        };
        w.upload = [](RunController&) {};
        w.runs->runSequence();
        QCOMPARE(w.events, (QStringList{"gate", "events", "backup 1001", "gate",
                                        QStringLiteral("status") + RunController::busyMessage(),
                                        "gate", "upload slot 1"}));
        QCOMPARE(w.runs->slot(), 1);
        QVERIFY(!w.runs->busy());
    }

    void unusableStoreIdentifierStopsBeforeAnyWork() {
        World w;
        w.storeId = std::nullopt;
        w.runs->runSequence();
        QCOMPARE(w.events,
                 (QStringList{"gate", QStringLiteral("status") + storeid::invalidMessage()}));
    }

    void storeIdentifierRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("digits") << "1001" << true;
        QTest::newRow("ten digits") << "0123456789" << true;
        QTest::newRow("eleven digits") << "01234567890" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters") << "12a" << false;
        QTest::newRow("separator") << "12-3" << false;
        QTest::newRow("path") << "../1" << false;
        QTest::newRow("blank inside") << "1 2" << false;
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("١٢") << false;
    }

    void storeIdentifierRule() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(storeid::validated(text).has_value(), valid);
    }
};

QTEST_GUILESS_MAIN(TestRunController)
#include "test_run_controller.moc"
