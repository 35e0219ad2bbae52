#include "backup_service/core/retry_schedule.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTest>
#include <limits>

namespace {

// Hands out the given numbers in turn.
RetrySchedule::Draw scripted(QList<double> draws) {
    return [draws, next = qsizetype(0)]() mutable { return draws.at(next++); };
}

// The waits of one run's retries 1..count, in seconds.
QList<int> retryWaits(RetrySchedule& schedule, int count) {
    QList<int> seconds;
    for (int attempt = 1; attempt <= count; ++attempt)
        seconds << int(schedule.delay(attempt).count());
    return seconds;
}

int sum(const QList<int>& values) {
    int total = 0;
    for (int v : values)
        total += v;
    return total;
}

constexpr double kLast = 0.999999;

} // namespace

class TestRetrySchedule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void offset_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("drawn");
        QTest::addColumn<int>("offset");
        QTest::newRow("first, lowest") << 1 << 0.0 << -2;
        QTest::newRow("first, middle") << 1 << 0.5 << 0;
        QTest::newRow("first, highest") << 1 << kLast << 2;
        QTest::newRow("first, a fifth") << 1 << 0.2 << -1;
        QTest::newRow("second, lowest") << 2 << 0.0 << -15;
        QTest::newRow("second, middle") << 2 << 0.5 << 0;
        QTest::newRow("second, highest") << 2 << kLast << 15;
        QTest::newRow("third, highest") << 3 << kLast << 15;
        QTest::newRow("tenth, lowest") << 10 << 0.0 << -15;
        QTest::newRow("below 0") << 1 << -1.0 << -2;
        QTest::newRow("1 itself") << 2 << 1.0 << 15;
        QTest::newRow("far above 1") << 2 << 1e300 << 15;
        QTest::newRow("NaN") << 2 << std::numeric_limits<double>::quiet_NaN() << -15;
    }

    void offset() {
        QFETCH(int, attempt);
        QFETCH(double, drawn);
        QFETCH(int, offset);
        QCOMPARE(RetrySchedule::offset(attempt, drawn), offset);
    }

    // Each wait takes back the previous retry's offset: the waits reach their extremes only
    // when the offsets swing, while the total stays within 15 s of the nominal 155 s.
    void waits_data() {
        QTest::addColumn<QList<double>>("draws");
        QTest::addColumn<QList<int>>("waits");
        QTest::newRow("middle: the nominal waits")
            << QList<double>{0.5, 0.5, 0.5, 0.5} << QList<int>{5, 30, 120, 120};
        QTest::newRow("all early") << QList<double>{0, 0, 0, 0} << QList<int>{3, 17, 120, 120};
        QTest::newRow("all late") << QList<double>{kLast, kLast, kLast, kLast}
                                  << QList<int>{7, 43, 120, 120};
        QTest::newRow("early, late, early, late")
            << QList<double>{0, kLast, 0, kLast} << QList<int>{3, 47, 90, 150};
        QTest::newRow("late, early, late, early")
            << QList<double>{kLast, 0, kLast, 0} << QList<int>{7, 13, 150, 90};
    }

    void waits() {
        QFETCH(QList<double>, draws);
        QFETCH(QList<int>, waits);
        RetrySchedule schedule(scripted(draws));
        QCOMPARE(retryWaits(schedule, int(draws.size())), waits);
    }

    // A new run starts from the nominal time again, whatever the last run's offset was.
    void newRunForgetsTheLastOffset() {
        RetrySchedule schedule(scripted({kLast, kLast, 0.5, 0.5}));
        QCOMPARE(retryWaits(schedule, 2), (QList<int>{7, 43}));
        QCOMPARE(retryWaits(schedule, 2), (QList<int>{5, 30}));
    }

    // 1,000 stores refused together: their retries spread over every second the schedule
    // allows instead of coming back at the same one, each wait stays within its bounds and no
    // store's three waits add up to more than 170 s (nominal 155 s).
    void storesSpread() {
        QRandomGenerator gen(2026);
        QList<QMap<int, int>> counts(3);
        for (int store = 0; store < 1000; ++store) {
            RetrySchedule schedule([&gen] { return gen.generateDouble(); });
            const QList<int> run = retryWaits(schedule, 3);
            QVERIFY2(run[0] >= 3 && run[0] <= 7, qPrintable(QString::number(run[0])));
            QVERIFY2(run[1] >= 13 && run[1] <= 47, qPrintable(QString::number(run[1])));
            QVERIFY2(run[2] >= 90 && run[2] <= 150, qPrintable(QString::number(run[2])));
            QVERIFY2(sum(run) >= 140 && sum(run) <= 170, qPrintable(QString::number(sum(run))));
            for (int i = 0; i < 3; ++i)
                ++counts[i][run[i]];
        }
        QCOMPARE(counts[0].keys(), (QList<int>{3, 4, 5, 6, 7}));
        QCOMPARE(counts[1].firstKey(), 13);
        QCOMPARE(counts[1].lastKey(), 47);
        QCOMPARE(counts[2].firstKey(), 90);
        QCOMPARE(counts[2].lastKey(), 150);
        // The busiest second of a wave holds a small share of the stores.
        for (int i = 0; i < 3; ++i) {
            int busiest = 0;
            for (int n : counts[i])
                busiest = std::max(busiest, n);
            QVERIFY2(
                busiest <= (i == 0 ? 250 : 100),
                qPrintable(
                    QStringLiteral("retry %1: %2 stores in one second").arg(i + 1).arg(busiest)));
        }
    }

    // Without a draw of its own each schedule draws from the system: two stores' ten waits
    // agreeing is as likely as 1 in 10^14.
    void systemDrawDiffersBetweenStores() {
        RetrySchedule first;
        RetrySchedule second;
        const QList<int> a = retryWaits(first, 10);
        const QList<int> b = retryWaits(second, 10);
        QVERIFY2(a != b, qPrintable(QString::number(a[0])));
        for (const QList<int>& run : {a, b}) {
            QVERIFY(run[0] >= 3 && run[0] <= 7);
            QVERIFY(run[1] >= 13 && run[1] <= 47);
            for (qsizetype i = 2; i < run.size(); ++i)
                QVERIFY(run[i] >= 90 && run[i] <= 150);
            QVERIFY(sum(run) >= 155 + 7 * 120 - 15 && sum(run) <= 155 + 7 * 120 + 15);
        }
    }
};

QTEST_APPLESS_MAIN(TestRetrySchedule)
#include "test_retry_schedule.moc"
