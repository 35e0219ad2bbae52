// Tdm1 against the local server: the bookkeeping update on text and TIMESTAMP columns, the
// connection's parameters as the server sees them, and its opening and closing.
#include "backup_service/core/data_module.h"
#include "common/firebird_settings.h"
#include "store_fixture.h"

#include <QTest>

using fbtest::isqlValue;
using fbtest::StoreDirectory;

// Every check talks to the server through isql in a separate process. Its counts of non-system
// attachments other than its own therefore show exactly what Tdm1 has left open.
class DataModuleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void recordLastBackup_data();
    void recordLastBackup();
    void databaseName();
    void connectionParametersAsTheServerSeesThem();
    void closeConnectionWhenClosedDoesNothing();
    void failedUpdateLeavesNoAttachment();
    void refusedConnection_data();
    void refusedConnection();
};

namespace {
// Attachments of users (not the server's own workers) other than isql's.
const QString kOtherAttachments =
    QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                   "MON$ATTACHMENT_ID <> CURRENT_CONNECTION;");
} // namespace

void DataModuleTest::initTestCase() {
    QVERIFY2(fbtest::useTurkishLocale(), "tr_TR.UTF-8 is missing: run scripts/setup");
}

// Rows cover both types the store may use for SONYEDEKTARIHI, with 0, 1 or 3 rows in firmabilgi. A
// text column holds day-month-year with seconds; a TIMESTAMP column is cast by isql to ISO form
// with four fraction digits.
void DataModuleTest::recordLastBackup_data() {
    QTest::addColumn<QString>("columnType");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("stored"); // the column's value as isql shows it as text

    const QDateTime late(QDate(2026, 12, 13), QTime(9, 50, 17));
    // Day and month both at most 12: a text read month first would swap them silently.
    const QDateTime early(QDate(2027, 3, 5), QTime(7, 8, 9));
    QTest::newRow("text, one row") << "text" << 1 << late << "13-12-2026 09:50:17";
    QTest::newRow("text, three rows") << "text" << 3 << early << "05-03-2027 07:08:09";
    // With no rows the expected text is empty, and both counts below expect "0". The update must
    // therefore succeed on an empty table.
    QTest::newRow("text, no rows") << "text" << 0 << late << "";
    QTest::newRow("timestamp, one row") << "timestamp" << 1 << late << "2026-12-13 09:50:17.0000";
    QTest::newRow("timestamp, three rows")
        << "timestamp" << 3 << early << "2027-03-05 07:08:09.0000";
    QTest::newRow("timestamp, no rows") << "timestamp" << 0 << late << "";
}

// Builds the store with the chosen column type and row count, runs one update, then checks through
// isql that Tdm1 disconnected and that every row holds the moment.
void DataModuleTest::recordLastBackup() {
    QFETCH(QString, columnType);
    QFETCH(int, rows);
    QFETCH(QDateTime, moment);
    QFETCH(QString, stored);
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb({QStringLiteral("--sonyedek"), columnType,
                                QStringLiteral("--firma-rows"), QString::number(rows)}),
             QString());
    store.writeSettings(fbtest::serverPassword());

    Tdm1 dm1(store.path());
    dm1.recordLastBackup(moment);

    // recordLastBackup connects and closes again by itself. Afterwards Tdm1 reports no connection,
    // and the server sees no user attachment besides isql's.
    QVERIFY(!dm1.connected());
    QCOMPARE(isqlValue(store.database(), kOtherAttachments), QStringLiteral("0"));
    const QString db = store.database();
    QCOMPARE(isqlValue(db, QStringLiteral("SELECT COUNT(*) FROM firmabilgi;")),
             QString::number(rows));
    // The count must equal the row count. For the late moment in a text column, all rows read
    // 13-12-2026 09:50:17, so the update reaches every row and not only the first.
    QCOMPARE(isqlValue(db, QStringLiteral("SELECT COUNT(*) FROM firmabilgi WHERE "
                                          "CAST(SONYEDEKTARIHI AS VARCHAR(30)) = '%1';")
                               .arg(stored)),
             QString::number(rows));
    // Committed: a second update in the same process sees and replaces the first.
    if (rows > 0) {
        // One hour later, 09:50:17 becomes 10:50:17, so no row may still match the first stored
        // text.
        dm1.recordLastBackup(moment.addSecs(3600));
        QCOMPARE(isqlValue(db, QStringLiteral("SELECT COUNT(*) FROM firmabilgi WHERE "
                                              "CAST(SONYEDEKTARIHI AS VARCHAR(30)) = '%1';")
                                   .arg(stored)),
                 QStringLiteral("0"));
    }
}

// The name joins localhost, port 3050 and <store>/db/2013.VRM. The ğ in the path shows that
// non-ASCII characters pass through unchanged.
void DataModuleTest::databaseName() {
    Tdm1 dm1(QStringLiteral("/srv/Mağaza"));
    QCOMPARE(dm1.databaseName(), QStringLiteral("localhost/3050:/srv/Mağaza/db/2013.VRM"));
}

// Reads Tdm1's live attachment back from the monitoring tables while it is connected.
// CURRENT_CONNECTION leaves isql's own attachment out, so each value is what the server got from
// Tdm1.
void DataModuleTest::connectionParametersAsTheServerSeesThem() {
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb(), QString());
    store.writeSettings(fbtest::serverPassword());
    const QString db = store.database();
    Tdm1 dm1(store.path());
    dm1.connect();
    QVERIFY(dm1.connected());

    // A shared tail that picks the only user attachment that is not isql's. isqlValue returns the
    // value of its first line.
    const QString theirs = QStringLiteral(" FROM MON$ATTACHMENTS a WHERE a.MON$SYSTEM_FLAG = 0 AND "
                                          "a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION;");
    QCOMPARE(isqlValue(db, QStringLiteral("SELECT a.MON$USER") + theirs), QStringLiteral("SYSDBA"));
    QCOMPARE(isqlValue(db, QStringLiteral("SELECT (SELECT c.RDB$CHARACTER_SET_NAME FROM "
                                          "RDB$CHARACTER_SETS c WHERE c.RDB$CHARACTER_SET_ID = "
                                          "a.MON$CHARACTER_SET_ID)") +
                               theirs),
             QStringLiteral("WIN1254"));
    QCOMPARE(isqlValue(db, QStringLiteral("SELECT a.MON$REMOTE_PROTOCOL") + theirs),
             QStringLiteral("TCPv4"));
    // Isolation 2 is read committed with record versions (3: without); lock timeout 0 is "no
    // wait".
    const QString transaction =
        QStringLiteral(" FROM MON$TRANSACTIONS t JOIN MON$ATTACHMENTS a ON a.MON$ATTACHMENT_ID = "
                       "t.MON$ATTACHMENT_ID WHERE a.MON$SYSTEM_FLAG = 0 AND a.MON$ATTACHMENT_ID "
                       "<> CURRENT_CONNECTION;");
    QCOMPARE(isqlValue(db, QStringLiteral("SELECT t.MON$ISOLATION_MODE") + transaction),
             QStringLiteral("2"));
    QCOMPARE(isqlValue(db, QStringLiteral("SELECT t.MON$LOCK_TIMEOUT") + transaction),
             QStringLiteral("0"));
    // MON$READ_ONLY 0 means the transaction may write, which the bookkeeping update needs.
    QCOMPARE(isqlValue(db, QStringLiteral("SELECT t.MON$READ_ONLY") + transaction),
             QStringLiteral("0"));

    // Closing must detach on the server too, not just clear the flag: the attachment count drops
    // to 0.
    dm1.closeConnection();
    QVERIFY(!dm1.connected());
    QCOMPARE(isqlValue(db, kOtherAttachments), QStringLiteral("0"));
}

// The update runs on the live store database: a failure must not leave an attachment and an open
// transaction there until the next run, hours later.
void DataModuleTest::failedUpdateLeavesNoAttachment() {
    // Dropping firmabilgi makes the update fail on the server after the attach has succeeded. This
    // exercises the error path that has to end the transaction and detach.
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb(), QString());
    store.writeSettings(fbtest::serverPassword());
    const QString db = store.database();
    QCOMPARE(fbtest::isql(db, QStringLiteral("DROP TABLE firmabilgi; COMMIT;")).exitCode, 0);
    Tdm1 dm1(store.path());
    // The failure reaches the caller as firebird::Error rather than being swallowed.
    QVERIFY_THROWS_EXCEPTION(firebird::Error, dm1.recordLastBackup(QDateTime::currentDateTime()));
    QVERIFY(!dm1.connected());
    QCOMPARE(isqlValue(db, kOtherAttachments), QStringLiteral("0"));
    // Counts transactions of other user attachments. A 0 shows that no transaction is left open
    // either.
    QCOMPARE(isqlValue(db, QStringLiteral("SELECT COUNT(*) FROM MON$TRANSACTIONS t JOIN "
                                          "MON$ATTACHMENTS a ON a.MON$ATTACHMENT_ID = "
                                          "t.MON$ATTACHMENT_ID WHERE a.MON$SYSTEM_FLAG = 0 AND "
                                          "a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION;")),
             QStringLiteral("0"));
}

// Closing a Tdm1 that never connected, on a store path that does not exist, must not throw, and
// the object stays disconnected.
void DataModuleTest::closeConnectionWhenClosedDoesNothing() {
    Tdm1 dm1(QStringLiteral("/nonexistent-store"));
    dm1.closeConnection();
    QVERIFY(!dm1.connected());
}

// "-" marks the row written with no DB_SIFRE line. expected is a fragment the thrown message must
// contain: Tdm1's own complaint about the settings key, or the server's text.
void DataModuleTest::refusedConnection_data() {
    QTest::addColumn<QString>("password"); // "-": no DB_SIFRE key
    QTest::addColumn<QString>("expected");
    QTest::newRow("no DB_SIFRE key") << "-"
                                     << "DB_SIFRE of section [BAGLANTI]";
    QTest::newRow("wrong password") << "wrong-password"
                                    << "Your user name and password are not defined";
}

void DataModuleTest::refusedConnection() {
    QFETCH(QString, password);
    QFETCH(QString, expected);
    StoreDirectory store;
    QVERIFY(store.isValid());
    QCOMPARE(store.makeStoreDb(), QString());
    // "-" maps to nullopt, so writeSettings leaves the DB_SIFRE line out altogether.
    store.writeSettings(password == QStringLiteral("-") ? std::nullopt
                                                        : std::optional<QString>(password));
    Tdm1 dm1(store.path());
    QString message;
    try {
        dm1.recordLastBackup(QDateTime::currentDateTime());
    } catch (const std::runtime_error& e) {
        message = QString::fromLocal8Bit(e.what());
    }
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY(!dm1.connected());
    // The single seeded row still has SONYEDEKTARIHI NULL, so a refused connection has written
    // nothing.
    QCOMPARE(isqlValue(store.database(), QStringLiteral("SELECT COUNT(*) FROM firmabilgi WHERE "
                                                        "SONYEDEKTARIHI IS NULL;")),
             QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(DataModuleTest)
#include "test_firebird_data_module.moc"
