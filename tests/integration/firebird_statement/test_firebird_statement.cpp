// Statements against the local server: output description, fetching every column type, typed
// parameters, BLOBs both ways, cursors closed and opened again, and counts of changed rows.
#include "common/cp1254.h"
#include "common/firebird_parameters.h"
#include "common/firebird_store.h"
#include "common/firebird_values.h"
#include "store_fixture.h"

#include <QSet>
#include <QTest>
#include <memory>

using fbtest::StoreDirectory;

// initTestCase makes one store database for the whole run. init attaches and starts a transaction
// for each test function, and cleanup drops them. Test functions that write roll back at their
// end, so later ones still see only the seeded rows.
class FirebirdStatementTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void describesColumns();
    void fetchesEveryType_data();
    void fetchesEveryType();
    void nullsAreNull();
    void bindsTypedParameters();
    void largeBlobsBothWays();
    void cursorClosesAndOpensAgain();
    void countsChangedRowsAndReturnsOutput();
    void refusedStatementCarriesServerText();
    void textTheServerWouldCutIsRefused_data();
    void textTheServerWouldCutIsRefused();
    void lockConflictSaysEachLineOnce();

private:
    // Each column of the current row as text: decimals exact, text decoded, BLOBs read.
    QString render(firebird::Statement& s, std::size_t column);

    // Lives as long as the test object, so every test function shares the same database.
    StoreDirectory m_store;
    std::unique_ptr<firebird::Attachment> m_db;
    // Declared after m_db, so on destruction the transaction goes before the attachment it uses,
    // the same order cleanup follows.
    std::unique_ptr<firebird::Transaction> m_tr;
};

namespace {
const firebird::Client& client() {
    return firebird::Client::load({QString(), firebird::LibraryLocation::kSystemLibrary});
}
// Transaction parameters: version 3 layout, writable, read committed with record versions, and no
// wait. A locked record then fails at once instead of blocking, which lockConflictSaysEachLineOnce
// relies on.
const QByteArray kReadCommitted = firebird::ParameterBuffer()
                                      .add(isc_tpb_version3)
                                      .add(isc_tpb_write)
                                      .add(isc_tpb_read_committed)
                                      .add(isc_tpb_rec_version)
                                      .add(isc_tpb_nowait)
                                      .bytes();
} // namespace

// Builds the store with 10 rows and adds TIPLER. Row 1 holds an edge value for each type; row 2
// has only its ID, so every other column is NULL.
void FirebirdStatementTest::initTestCase() {
    QVERIFY(m_store.isValid());
    QCOMPARE(m_store.makeStoreDb({QStringLiteral("--rows"), QStringLiteral("10")}), QString());
    const fbtest::Output out = fbtest::isql(m_store.database(), QStringLiteral(R"(
CREATE TABLE TIPLER (ID INTEGER NOT NULL PRIMARY KEY, K SMALLINT, B BIGINT, N NUMERIC(18,4),
  D DECIMAL(9,2), F FLOAT, DP DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, C CHAR(6),
  V VARCHAR(20), BO BOOLEAN, TB BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY);
COMMIT;
INSERT INTO TIPLER VALUES (1, -32768, 9223372036854775807, 99999999999999.9999, -0.05, 1.5,
  0.1, '2024-02-29', '23:59:59.9999', '2013-01-02 08:30:00.0100', 'Işık', 'Çağrı Öğüt', TRUE,
  'Şeker ve çay', x'00FF10');
INSERT INTO TIPLER (ID) VALUES (2);
COMMIT;
)"));
    QVERIFY2(out.exitCode == 0, qPrintable(out.text));
}

void FirebirdStatementTest::init() {
    m_db = std::make_unique<firebird::Attachment>(
        firebird::attachStore(client(), QStringLiteral("localhost/3050:") + m_store.database(),
                              fbtest::serverPassword()));
    m_tr = std::make_unique<firebird::Transaction>(*m_db, kReadCommitted);
}

void FirebirdStatementTest::cleanup() {
    // The transaction is released first, while its attachment still exists.
    m_tr.reset();
    m_db.reset();
}

// Works by the Value alternative held. Scaled, date, time and timestamp values are appended to out
// and converted at the end; the others return directly. The final branch takes std::get of BlobId,
// which throws bad_variant_access if v holds any other alternative.
QString FirebirdStatementTest::render(firebird::Statement& s, std::size_t column) {
    const firebird::Value v = s.value(column);
    QByteArray out;
    if (std::holds_alternative<firebird::Null>(v))
        return QStringLiteral("NULL");
    if (const auto* n = std::get_if<firebird::Scaled>(&v))
        firebird::appendDecimal(out, *n);
    else if (const auto* d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 17);
    else if (const auto* f = std::get_if<float>(&v))
        return QStringLiteral("float:") + QString::number(*f);
    else if (const auto* b = std::get_if<bool>(&v))
        return *b ? QStringLiteral("true") : QStringLiteral("false");
    else if (const auto* t = std::get_if<firebird::Text>(&v))
        return cp1254::decode(t->bytes);
    else if (const auto* date = std::get_if<firebird::Date>(&v))
        firebird::appendIsoDate(out, *date);
    else if (const auto* time = std::get_if<firebird::Time>(&v))
        firebird::appendIsoTime(out, *time);
    else if (const auto* ts = std::get_if<ISC_TIMESTAMP>(&v))
        firebird::appendIsoTimestamp(out, *ts);
    else {
        const auto& blob = std::get<firebird::BlobId>(v);
        const QByteArray content = m_db->readBlob(*m_tr, blob.id);
        // Sub type 1 is a text BLOB, decoded from CP1254; any other sub type is shown as lowercase
        // hex.
        return blob.subType == 1 ? cp1254::decode(content)
                                 : QStringLiteral("hex:") + QString::fromLatin1(content.toHex());
    }
    return QString::fromLatin1(out);
}

// Checks only the description made at prepare time; no cursor is opened.
void FirebirdStatementTest::describesColumns() {
    firebird::Statement s(*m_db, *m_tr,
                          "SELECT ID, N AS FIYAT, V, TB, ID + 1 AS SONRAKI FROM TIPLER");
    QVERIFY(s.isQuery());
    const auto& c = s.columns();
    QCOMPARE(c.size(), std::size_t(5));
    QCOMPARE(c[0].name, QByteArray("ID"));
    QCOMPARE(c[0].relation, QByteArray("TIPLER"));
    QCOMPARE(c[0].type.sqlType, short(SQL_LONG));
    QVERIFY(!c[0].type.nullable);
    QCOMPARE(c[1].name, QByteArray("FIYAT"));
    QCOMPARE(c[1].field, QByteArray("N"));
    QCOMPARE(c[1].type.sqlType, short(SQL_INT64));
    // NUMERIC(18,4) arrives as a 64-bit integer with scale -4, so 99999999999999.9999 travels as
    // 999999999999999999.
    QCOMPARE(c[1].type.scale, short(-4));
    QVERIFY(c[1].type.nullable);
    QCOMPARE(c[2].type.sqlType, short(SQL_VARYING));
    QCOMPARE(c[2].type.length, short(20));
    QCOMPARE(c[3].type.sqlType, short(SQL_BLOB));
    QCOMPARE(c[3].type.subType, short(1));
    // An expression comes from no table.
    QCOMPARE(c[4].relation, QByteArray());
    // An UPDATE without RETURNING produces no result set, so it is not a query.
    QVERIFY(!firebird::Statement(*m_db, *m_tr, "UPDATE TIPLER SET K = 1 WHERE ID = 0").isQuery());
}

void FirebirdStatementTest::fetchesEveryType_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("SMALLINT") << "K"
                              << "-32768";
    QTest::newRow("BIGINT") << "B"
                            << "9223372036854775807";
    QTest::newRow("NUMERIC(18,4)") << "N"
                                   << "99999999999999.9999";
    QTest::newRow("DECIMAL(9,2)") << "D"
                                  << "-0.05";
    QTest::newRow("FLOAT") << "F"
                           << "float:1.5";
    // 0.1 has no exact binary form; the 17 digits show the nearest double.
    QTest::newRow("DOUBLE PRECISION") << "DP"
                                      << "0.10000000000000001";
    QTest::newRow("DATE") << "DT"
                          << "2024-02-29";
    QTest::newRow("TIME") << "TM"
                          << "23:59:59.9999";
    // The timestamp comes out with a T between date and time, unlike the blank isql prints.
    QTest::newRow("TIMESTAMP") << "TS"
                               << "2013-01-02T08:30:00.0100";
    // CHAR(6) pads the four characters of Işık with two blanks.
    QTest::newRow("CHAR, padded") << "C"
                                  << "Işık  ";
    QTest::newRow("VARCHAR") << "V"
                             << "Çağrı Öğüt";
    QTest::newRow("BOOLEAN") << "BO"
                             << "true";
    QTest::newRow("text BLOB") << "TB"
                               << "Şeker ve çay";
    QTest::newRow("binary BLOB") << "BB"
                                 << "hex:00ff10";
}

// The column name is spliced into the SQL. Row 1 must match exactly once.
void FirebirdStatementTest::fetchesEveryType() {
    QFETCH(QString, column);
    QFETCH(QString, text);
    firebird::Statement s(*m_db, *m_tr,
                          "SELECT " + column.toLatin1() + " FROM TIPLER WHERE ID = 1");
    s.open(*m_tr, {});
    QVERIFY(s.fetch());
    QCOMPARE(render(s, 0), text);
    // A second fetch returns false because ID is the primary key.
    QVERIFY(!s.fetch());
}

void FirebirdStatementTest::nullsAreNull() {
    firebird::Statement s(*m_db, *m_tr, "SELECT * FROM TIPLER WHERE ID = 2");
    s.open(*m_tr, {});
    QVERIFY(s.fetch());
    QCOMPARE(render(s, 0), QStringLiteral("2"));
    // Column 0 is ID; every column after it must come back as NULL for row 2.
    for (std::size_t i = 1; i < s.columns().size(); ++i)
        QCOMPARE(render(s, i), QStringLiteral("NULL"));
}

void FirebirdStatementTest::bindsTypedParameters() {
    struct Case {
        const char* column;
        firebird::ParameterValue value;
        QString stored;
    };
    // qint64 goes into SMALLINT and BIGINT alike. 2.5 in DECIMAL(9,2) reads back as 2.50 with the
    // column's scale. The quote and semicolon in the V text are stored literally because they
    // travel as a parameter, not inside the SQL.
    const std::vector<Case> cases = {
        {"K", qint64(-12), "-12"},
        {"B", qint64(1) << 60, "1152921504606846976"},
        // Decimal text is converted by the server, exactly.
        {"N", QByteArray("12345678901234.5678"), "12345678901234.5678"},
        {"D", 2.5, "2.50"},
        {"DP", 0.1, "0.10000000000000001"},
        {"DT", *firebird::parseIsoDate(u"2000-02-29"), "2000-02-29"},
        {"TM", *firebird::parseIsoTime(u"07:08:09.5"), "07:08:09.5000"},
        {"TS", *firebird::parseIsoTimestamp(u"2026-12-13T09:50:17"), "2026-12-13T09:50:17"},
        {"C", *cp1254::encode(u"Ğ"), "Ğ     "},
        {"V", *cp1254::encode(u"O'Brien; DROP TABLE"), "O'Brien; DROP TABLE"},
        {"BO", false, "false"},
        {"TB", *cp1254::encode(u"İade notu"), "İade notu"},
        {"BB", firebird::BlobData{QByteArray("\x01\x00\x02", 3)}, "hex:010002"},
        {"V", firebird::Null{}, "NULL"},
    };
    // IDs start at 101, clear of the seeded primary keys 1 and 2. Each row is read back in the
    // same, uncommitted transaction.
    int id = 100;
    for (const Case& c : cases) {
        ++id;
        firebird::Statement insert(
            *m_db, *m_tr, QByteArray("INSERT INTO TIPLER (ID, ") + c.column + ") VALUES (?, ?)");
        insert.execute(*m_tr, {qint64(id), c.value});
        firebird::Statement select(*m_db, *m_tr,
                                   QByteArray("SELECT ") + c.column + " FROM TIPLER WHERE ID = ?");
        select.open(*m_tr, {qint64(id)});
        QVERIFY(select.fetch());
        QCOMPARE(render(select, 0), c.stored);
    }
    // Rolling back leaves TIPLER with rows 1 and 2 only, for the test functions that follow.
    m_tr->rollback();
}

void FirebirdStatementTest::largeBlobsBothWays() {
    // Longer than one segment of either direction.
    QByteArray bytes(100000, '\0');
    // Multiplying by 7, which is odd, cycles through all 256 byte values. A dropped or reordered
    // segment therefore changes the content.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    firebird::Statement insert(*m_db, *m_tr, "INSERT INTO TIPLER (ID, BB, TB) VALUES (50, ?, ?)");
    // 70,000 bytes of 'a' go to the text BLOB TB; only their length is checked on the way back.
    insert.execute(*m_tr, {firebird::BlobData{bytes}, QByteArray(70000, 'a')});
    firebird::Statement select(*m_db, *m_tr, "SELECT BB, TB FROM TIPLER WHERE ID = 50");
    select.open(*m_tr, {});
    QVERIFY(select.fetch());
    QCOMPARE(m_db->readBlob(*m_tr, std::get<firebird::BlobId>(select.value(0)).id), bytes);
    QCOMPARE(m_db->readBlob(*m_tr, std::get<firebird::BlobId>(select.value(1)).id).size(),
             qsizetype(70000));
    m_tr->rollback();
}

// Relies on STOK holding IDs 1 upward from the 10 seeded rows. The second open uses a new
// parameter on the same prepared statement.
void FirebirdStatementTest::cursorClosesAndOpensAgain() {
    firebird::Statement s(*m_db, *m_tr, "SELECT ID FROM STOK WHERE ID <= ? ORDER BY ID");
    s.open(*m_tr, {qint64(3)});
    QVERIFY(s.isOpen());
    QVERIFY(s.fetch());
    QCOMPARE(render(s, 0), QStringLiteral("1"));
    // The cursor is closed before the reopen; isOpen reports the change.
    s.close();
    QVERIFY(!s.isOpen());
    s.open(*m_tr, {qint64(2)});
    QStringList ids;
    while (s.fetch())
        ids << render(s, 0);
    QCOMPARE(ids, QStringList({"1", "2"}));
}

void FirebirdStatementTest::countsChangedRowsAndReturnsOutput() {
    firebird::Statement update(*m_db, *m_tr, "UPDATE STOK SET DEPO = ? WHERE ID <= 2");
    update.execute(*m_tr, {QByteArray("X")});
    // ID <= 2 matches 2 of the 10 seeded STOK rows.
    QCOMPARE(update.affectedRows(), qint64(2));
    firebird::Statement none(*m_db, *m_tr, "DELETE FROM STOK WHERE ID < 0");
    none.execute(*m_tr, {});
    QCOMPARE(none.affectedRows(), qint64(0));
    firebird::Statement returning(*m_db, *m_tr,
                                  "UPDATE STOK SET MIKTAR = 7.5 WHERE ID = 1 RETURNING MIKTAR");
    // UPDATE ... RETURNING gives one output row without a cursor. It runs through execute, and its
    // value is read straight from the statement.
    QVERIFY(!returning.isQuery());
    returning.execute(*m_tr, {});
    // The three fraction digits in 7.500 come from MIKTAR's scale of -3.
    QCOMPARE(render(returning, 0), QStringLiteral("7.500"));
    m_tr->rollback();
}

// Prepare itself throws, with the server's text naming the unknown column. A statement without
// parameters then refuses a call that passes one.
void FirebirdStatementTest::refusedStatementCarriesServerText() {
    try {
        firebird::Statement s(*m_db, *m_tr, "SELECT NOPE FROM TIPLER");
        QFAIL("prepared a statement naming no column");
    } catch (const firebird::Error& e) {
        QVERIFY2(QString::fromLocal8Bit(e.what()).contains(u"NOPE"), e.what());
    }
    firebird::Statement s(*m_db, *m_tr, "SELECT ID FROM TIPLER");
    QVERIFY_THROWS_EXCEPTION(firebird::Error, s.execute(*m_tr, {qint64(1)}));
}

void FirebirdStatementTest::textTheServerWouldCutIsRefused_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("words"); // of the refusal; empty: prepared
    const QByteArray select = "SELECT ID FROM STOK";
    // The length of 25 keeps the embedded NUL: 13 bytes of " WHERE ID = 3", the NUL, then 11 bytes
    // of " AND ID = 4".
    QTest::newRow("NUL") << select + QByteArray(" WHERE ID = 3\0 AND ID = 4", 25) << "NUL byte";
    // Blanks the server would not miss, but a statement cut short is never run.
    const QByteArray where = select + " WHERE ID = 3";
    // Padding makes the text exactly 65536 bytes, one more than the limit quoted in the expected
    // words. The next row, at exactly 65535 bytes, must prepare.
    QTest::newRow("65,536 bytes") << where + QByteArray(65536 - where.size(), ' ')
                                  << "65536 bytes is longer than the 65535";
    QTest::newRow("65,535 bytes") << where + QByteArray(65535 - where.size(), ' ') << QString();
}

// When prepare succeeds, words must be empty and the padded SELECT has no parameters. When it
// throws, words must be set and appear in the message.
void FirebirdStatementTest::textTheServerWouldCutIsRefused() {
    QFETCH(QByteArray, sql);
    QFETCH(QString, words);
    try {
        firebird::Statement s(*m_db, *m_tr, sql);
        QVERIFY2(words.isEmpty(), "prepared text the server would cut");
        QCOMPARE(s.parameters().size(), std::size_t(0));
    } catch (const firebird::Error& e) {
        QVERIFY2(!words.isEmpty() && QString::fromLocal8Bit(e.what()).contains(words), e.what());
    }
}

// Row 1 is updated in m_tr and left uncommitted. A second attachment with its own no-wait
// transaction then tries the same row and must fail at once.
void FirebirdStatementTest::lockConflictSaysEachLineOnce() {
    firebird::Statement(*m_db, *m_tr, "UPDATE STOK SET DEPO = 'A' WHERE ID = 1").execute(*m_tr, {});
    firebird::Attachment other = firebird::attachStore(
        client(), QStringLiteral("localhost/3050:") + m_store.database(), fbtest::serverPassword());
    firebird::Transaction otherTr(other, kReadCommitted);
    try {
        firebird::Statement(other, otherTr, "UPDATE STOK SET DEPO = 'B' WHERE ID = 1")
            .execute(otherTr, {});
        QFAIL("updated a record another transaction holds");
    } catch (const firebird::Error& e) {
        const QStringList lines = QString::fromLocal8Bit(e.what()).split(u'\n');
        QVERIFY2(lines.contains(u"update conflicts with concurrent update"), e.what());
        // A set as large as the list means no line of the message repeats.
        QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());
    }
    // The rollback releases the lock. otherTr, declared after other, is destroyed before it when
    // the function returns.
    m_tr->rollback();
}

QTEST_GUILESS_MAIN(FirebirdStatementTest)
#include "test_firebird_statement.moc"
