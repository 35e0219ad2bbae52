#include "common/clock.h"

#include <QTest>
#include <clocale>

// Timestamp texts under the real locales a store machine may start the service with.
class TestLocaleFormat : public QObject {
    Q_OBJECT

    static const QDateTime& afternoon() {
        static const QDateTime t(QDate(2026, 12, 13), QTime(13, 22, 27));
        return t;
    }

    // Sets LC_ALL as a process started with this environment gets it; "" stands for no locale
    // variables at all (systemd, cron).
    static bool startWith(const QByteArray& locale) {
        for (const char* name : {"LC_ALL", "LC_TIME", "LANG", "LANGUAGE"})
            qunsetenv(name);
        if (!locale.isEmpty())
            qputenv("LC_ALL", locale);
        return std::setlocale(LC_ALL, "") != nullptr;
    }

private Q_SLOTS:
    void cleanup() { std::setlocale(LC_ALL, "C"); }

    void texts_data() {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("longTime");

        // Without a locale the store application's Turkish forms, not the C library's "12/13/26".
        QTest::newRow("no locale variables") << QByteArray() << "13.12.2026 13:22:27"
                                             << "13:22:27";
        QTest::newRow("C") << QByteArray("C") << "13.12.2026 13:22:27"
                           << "13:22:27";
        QTest::newRow("POSIX") << QByteArray("POSIX") << "13.12.2026 13:22:27"
                               << "13:22:27";
        QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << "13.12.2026 13:22:27"
                                 << "13:22:27";
        // A real locale keeps its own formats.
        QTest::newRow("tr_TR.UTF-8") << QByteArray("tr_TR.UTF-8") << "13-12-2026 13:22:27"
                                     << "13:22:27";
        QTest::newRow("en_US.UTF-8") << QByteArray("en_US.UTF-8") << "12/13/2026 01:22:27 PM"
                                     << "01:22:27 PM";
    }

    void texts() {
        QFETCH(QByteArray, locale);
        QFETCH(QString, timestamp);
        QFETCH(QString, longTime);
        QVERIFY2(startWith(locale), "locale missing: run scripts/setup");
        QCOMPARE(localeformat::timestampText(afternoon()), timestamp);
        QVERIFY(localeformat::timestampText(afternoon()).endsWith(u' ' + longTime));
    }

    // Sizes follow the timestamps: without a locale the Turkish comma, not the C library's point.
    void decimalSeparator_data() {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QChar>("separator");
        QTest::newRow("no locale variables") << QByteArray() << QChar(u',');
        QTest::newRow("C") << QByteArray("C") << QChar(u',');
        QTest::newRow("POSIX") << QByteArray("POSIX") << QChar(u',');
        QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << QChar(u',');
        QTest::newRow("tr_TR.UTF-8") << QByteArray("tr_TR.UTF-8") << QChar(u',');
        QTest::newRow("en_US.UTF-8") << QByteArray("en_US.UTF-8") << QChar(u'.');
    }

    void decimalSeparator() {
        QFETCH(QByteArray, locale);
        QFETCH(QChar, separator);
        QVERIFY2(startWith(locale), "locale missing: run scripts/setup");
        QCOMPARE(localeformat::decimalSeparator(), separator);
    }

    void clockIsTwentyFourHours_data() {
        QTest::addColumn<QByteArray>("locale");
        QTest::newRow("no locale variables") << QByteArray();
        QTest::newRow("tr_TR.UTF-8") << QByteArray("tr_TR.UTF-8");
        QTest::newRow("en_US.UTF-8") << QByteArray("en_US.UTF-8");
    }

    void clockIsTwentyFourHours() {
        QFETCH(QByteArray, locale);
        QVERIFY2(startWith(locale), "locale missing: run scripts/setup");
        const QDate day(2026, 12, 13);
        QCOMPARE(localeformat::clockText(afternoon()), QStringLiteral("13:22"));
        QCOMPARE(localeformat::clockText(QDateTime(day, QTime(9, 5, 59))), QStringLiteral("09:05"));
        QCOMPARE(localeformat::clockText(QDateTime(day, QTime(0, 0))), QStringLiteral("00:00"));
        QCOMPARE(localeformat::clockText(QDateTime(day, QTime(23, 59, 59))),
                 QStringLiteral("23:59"));
    }
};

QTEST_GUILESS_MAIN(TestLocaleFormat)
#include "test_locale_format.moc"
