#include "backup_service/core/transfer_progress.h"

#include <QTest>

class TestTransferProgress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatBytes_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 Bytes";
        QTest::newRow("1023") << qint64(1023) << "1023 Bytes";
        QTest::newRow("1024 stays in Bytes") << qint64(1024) << "1024 Bytes";
        QTest::newRow("1025") << qint64(1025) << "1 KB";
        QTest::newRow("1536") << qint64(1536) << "1,5 KB";
        QTest::newRow("1048576 stays in KB") << qint64(1048576) << "1024 KB";
        QTest::newRow("1048577") << qint64(1048577) << "1 MB";
        QTest::newRow("two decimals") << qint64(181 * 1048576 + 300000) << "181,29 MB";
        QTest::newRow("5 GiB") << qint64(5) * 1073741824 << "5 GB";
        QTest::newRow("largest count") << std::numeric_limits<qint64>::max() << "8 EB";
    }

    void formatBytes() {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(progress::FormatBytes(count, u','), text);
    }

    void decimalSeparatorOfLocale() {
        QCOMPARE(progress::FormatBytes(1536, u'.'), QStringLiteral("1.5 KB"));
    }

    void percent_data() {
        QTest::addColumn<quint64>("transferred");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("one third") << quint64(1) << quint64(3) << "%33";
        QTest::newRow("two thirds") << quint64(2) << quint64(3) << "%67";
        QTest::newRow("12.5 to even") << quint64(1) << quint64(8) << "%12";
        QTest::newRow("13.5 to even") << quint64(27) << quint64(200) << "%14";
        QTest::newRow("done") << quint64(1024) << quint64(1024) << "%100";
        QTest::newRow("5 GiB half way")
            << quint64(5) * 536870912 << quint64(5) * 1073741824 << "%50";
    }

    void percent() {
        QFETCH(quint64, transferred);
        QFETCH(quint64, total);
        QFETCH(QString, text);
        QCOMPARE(progress::percentText(transferred, total), text);
    }

    void barKeepsTrueShareBeyond2GiB_data() {
        QTest::addColumn<quint64>("transferred");
        QTest::addColumn<quint64>("total");
        QTest::newRow("small") << quint64(500) << quint64(1000);
        QTest::newRow("just under 2 GiB") << quint64(1) << quint64(2147483647);
        QTest::newRow("3 GiB, one third") << quint64(1073741824) << quint64(3221225472);
        QTest::newRow("6 GiB, done") << quint64(6442450944) << quint64(6442450944);
    }

    void barKeepsTrueShareBeyond2GiB() {
        QFETCH(quint64, transferred);
        QFETCH(quint64, total);
        const auto bar = progress::barFor(transferred, total);
        QVERIFY(bar.maximum > 0);
        QVERIFY(bar.position >= 0 && bar.position <= bar.maximum);
        const double want = double(transferred) / double(total);
        QVERIFY(std::abs(double(bar.position) / bar.maximum - want) < 1e-6);
    }
};

QTEST_GUILESS_MAIN(TestTransferProgress)
#include "test_transfer_progress.moc"
