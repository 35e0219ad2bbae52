// A whole result streamed through a session: the bytes of a 100,000-row answer with every column
// kind stay exactly what they were, a fetch that fails part way sends the same records and error,
// a client that stops reading holds the fetch back and can still be let go, and qdmobil prints
// each record of a whole result as the answer holds it.
#include "common/firebird_parameters.h"
#include "common/firebird_store.h"
#include "mobile_server/core/providers/fetch_ahead.h"
#include "mobile_server/core/providers/query_provider.h"
#include "mobile_server/core/server.h"
#include "mobile_server/core/session.h"
#include "store_fixture.h"
#include "support/mobile_client_tool.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <mutex>
#include <thread>

using fbtest::isqlValue;
using fbtest::StoreDirectory;

namespace {

constexpr int kRows = 100000;

// Deterministic rows of every kind a store's tables hold; NULLs in each nullable column on some
// rows, a text BLOB on every 997th, quotes, backslashes and a control character in the text.
const QString kTable = QStringLiteral(R"(
CREATE TABLE AKIS (ID INTEGER NOT NULL PRIMARY KEY, KOD CHAR(10), AD VARCHAR(60),
    FIYAT NUMERIC(18,4), MIKTAR NUMERIC(18,3), TARIH TIMESTAMP, GUN DATE, SAAT TIME,
    AKTIF SMALLINT, TOPLAM BIGINT, ORAN DOUBLE PRECISION, NOTLAR BLOB SUB_TYPE TEXT);
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS
    DECLARE i INTEGER = 1;
BEGIN
    WHILE (i <= %1) DO BEGIN
        INSERT INTO AKIS VALUES (:i,
            IIF(MOD(:i, 11) = 0, NULL, 'İ' || MOD(:i, 1000)),
            IIF(MOD(:i, 13) = 0, NULL, 'Ürün ' || :i || ' şeker, çay "ğüşıöç" \ ĞÜŞİÖÇ' ||
                IIF(MOD(:i, 101) = 0, ASCII_CHAR(9), '')),
            IIF(MOD(:i, 7) = 0, NULL, (MOD(:i * 7919, 5000000) - 1000000) / 10000.0000),
            IIF(MOD(:i, 17) = 0, NULL, MOD(:i * 37, 10000000) / 1000.000),
            IIF(MOD(:i, 19) = 0, NULL, DATEADD(MOD(:i * 613, 86400000) MILLISECOND TO
                DATEADD(MOD(:i, 40000) DAY TO TIMESTAMP '1950-01-01 00:00:00'))),
            IIF(MOD(:i, 23) = 0, NULL, DATEADD(MOD(:i, 3000) DAY TO DATE '2013-01-01')),
            IIF(MOD(:i, 29) = 0, NULL, DATEADD(MOD(:i * 7, 86400) SECOND TO TIME '00:00:00')),
            IIF(MOD(:i, 31) = 0, NULL, MOD(:i, 3) - 1),
            IIF(MOD(:i, 37) = 0, NULL, :i * CAST(92233720368 AS BIGINT) - 4611686018427387904),
            IIF(MOD(:i, 41) = 0, NULL, :i / 7.0e0),
            IIF(MOD(:i, 997) = 0, 'Not ' || :i || ': açıklama satırı', NULL));
        i = i + 1;
    END
END^
SET TERM ; ^
COMMIT;
)");

// Every byte the session writes, hashed in order; optionally held at one write until let go,
// after which it answers that the client is gone.
class Recorder : public OutputSink {
public:
    explicit Recorder(int holdAtWrite = 0) : m_holdAt(holdAtWrite) {}

    bool write(QByteArrayView bytes) override {
        std::unique_lock lock(m_mutex);
        ++m_writes;
        if (m_holdAt && m_writes >= m_holdAt) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
            return false;
        }
        m_hash.addData(bytes);
        m_last = bytes.toByteArray();
        const QJsonObject line = last();
        if (line.value("method") == QJsonValue("Records"))
            m_records += line.value("params").toObject().value("Records").toArray().size();
        return true;
    }

    QByteArray digest() { return m_hash.result().toHex(); }
    // The last line written.
    QJsonObject last() const { return QJsonDocument::fromJson(m_last).object(); }
    // Records sent in Records notifications.
    qsizetype records() const { return m_records; }

    // True once the session waits in a held write (at most a generous limit).
    bool waitHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(2), [this] { return m_held; });
    }
    void release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    const int m_holdAt;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_writes = 0;
    bool m_held = false;
    bool m_released = false;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QByteArray m_last;
    qsizetype m_records = 0;
};

SessionSettings loginSettings() {
    SessionSettings s;
    s.login.emplace(QStringLiteral("u"), QStringLiteral("p"));
    s.maxLineBytes = 1 << 20;
    return s;
}

QByteArray fetchLine(const QString& sql) {
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                     {"id", 7},
                                     {"method", "TServerMethods1.GetRecords"},
                                     {"params", QJsonObject{{"Provider", "DataSetProvider5"},
                                                            {"Count", -1},
                                                            {"CommandText", sql}}}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

struct Failures : ConnectionFailureReport {
    void connectionFailed(const QString&) override {}
};

} // namespace

class MobileFetchStreamTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void answerBytesUnchanged_data();
    void answerBytesUnchanged();
    void fetchWaitsForRoom_data();
    void fetchWaitsForRoom();
    void stalledClientLetGo();
    void clientPrintsEachRecord_data();
    void clientPrintsEachRecord();

private:
    Session::ModuleFactory modules() {
        return [this] {
            return std::make_unique<TServerMethods1>(
                m_target,
                [](const QString& name, VrmConnection* c) {
                    return QueryProvider::ofModule(name, *c);
                },
                std::make_unique<VrmConnection>(VrmConnection::Settings{
                    m_store.path(),
                    {m_store.path(), firebird::LibraryLocation::kSystemLibrary},
                    &m_failures}));
        };
    }
    StoreDirectory m_store;
    DatabaseTarget m_target;
    Failures m_failures;
};

void MobileFetchStreamTest::initTestCase() {
    QVERIFY(m_store.isValid());
    QCOMPARE(m_store.makeStoreDb(), QString());
    m_store.writeSettings(fbtest::serverPassword());
    m_target = {QStringLiteral("localhost"), m_store.database()};
    const fbtest::Output made = fbtest::isql(m_store.database(), kTable.arg(kRows));
    QVERIFY2(made.exitCode == 0, qPrintable(made.text));
    QCOMPARE(isqlValue(m_store.database(), "SELECT COUNT(*) FROM AKIS;"), QString::number(kRows));
}

void MobileFetchStreamTest::answerBytesUnchanged_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("records");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<QString>("error");
    QTest::newRow("all rows, every column kind")
        << "SELECT * FROM AKIS ORDER BY ID" << kRows
        << QByteArray("ca6e6d986c41666cc67925018264a430026357ebf3e250330657b3145629772d")
        << QString();
    // The server raises at row 60,000, when the records before it are on their way; the
    // packet under way when it fails is not sent.
    QTest::newRow("division by zero part way")
        << "SELECT A.*, 1 / (A.ID - 60000) AS BOLUM FROM AKIS A ORDER BY A.ID" << 59892
        << QByteArray("570dacc3938da5769d147d5d0f32b6420eea5011f24b9cbacffc1a74386e2ae7")
        << QStringLiteral("Arithmetic overflow or division by zero");
}

void MobileFetchStreamTest::answerBytesUnchanged() {
    QFETCH(QString, sql);
    QFETCH(int, records);
    QFETCH(QByteArray, digest);
    QFETCH(QString, error);
    Recorder out;
    {
        Session session(loginSettings(), modules(), out);
        QVERIFY(session.feed(R"({"jsonrpc":"2.0","id":1,"method":"Login","params":["u","p"]})"
                             "\n"));
        QVERIFY(session.feed(fetchLine(sql)));
    }
    const QJsonObject answer = out.last();
    if (error.isEmpty()) {
        QCOMPARE(answer.value("result").toObject().value("EOF"), QJsonValue(true));
    } else {
        QVERIFY2(answer.value("error").toObject().value("message").toString().contains(error),
                 qPrintable(QJsonDocument(answer).toJson()));
    }
    QCOMPARE(out.records(), records);
    QCOMPARE(out.digest(), digest);
}

void MobileFetchStreamTest::fetchWaitsForRoom_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<qint64>("heldBelow");
    QTest::addColumn<qsizetype>("blobCount");
    // Short rows, a text BLOB (twice) on every 997th: far short of the table.
    QTest::newRow("short rows") << QByteArray("SELECT ID, NOTLAR, AD, NOTLAR FROM AKIS ORDER BY ID")
                                << qint64(kRows) << qint64(kRows / 10)
                                << qsizetype(2 * (kRows / 997));
    // Short rows with a 30,000-byte BLOB each: the BLOBs' bytes count, so a few batches of two.
    QTest::newRow("long BLOBs")
        << QByteArray("SELECT FIRST 300 ID, CAST(RPAD('', 30000, 'x') AS BLOB SUB_TYPE TEXT) "
                      "FROM AKIS ORDER BY ID")
        << qint64(300) << qint64(32) << qsizetype(300);
}

void MobileFetchStreamTest::fetchWaitsForRoom() {
    QFETCH(QByteArray, sql);
    QFETCH(qint64, rows);
    QFETCH(qint64, heldBelow);
    QFETCH(qsizetype, blobCount);
    const firebird::Client& client =
        firebird::Client::load({QString(), firebird::LibraryLocation::kSystemLibrary});
    firebird::Attachment db = firebird::attachStore(
        client, QStringLiteral("localhost/3050:") + m_store.database(), fbtest::serverPassword());
    firebird::Transaction tr(db, firebird::ParameterBuffer()
                                     .add(isc_tpb_version3)
                                     .add(isc_tpb_read)
                                     .add(isc_tpb_read_committed)
                                     .add(isc_tpb_rec_version)
                                     .bytes());
    firebird::Statement query(db, tr, sql);
    query.open(tr, {});
    std::vector<std::pair<ISC_QUAD, QByteArray>> blobs;
    {
        FetchAhead ahead(query, -1, db, tr);
        // Nothing is taken: the fetch stops at a few batches.
        const FetchAhead::Progress held = ahead.whenSettled();
        QVERIFY(held.waitingForRoom);
        QVERIFY2(held.fetched < heldBelow, qPrintable(QString::number(held.fetched)));
        // Taking rows makes room again: every row comes, in order, with its BLOBs' contents.
        qint64 n = 0;
        while (const char* row = ahead.next()) {
            const firebird::Value id = query.value(row, 0);
            QCOMPARE(std::get<firebird::Scaled>(id).value, n + 1);
            ++n;
            for (std::size_t i = 1; i < query.columns().size(); ++i) {
                const firebird::Value v = query.value(row, i);
                if (const auto* blob = std::get_if<firebird::BlobId>(&v))
                    blobs.emplace_back(blob->id, ahead.content(i, *blob));
            }
        }
        QCOMPARE(n, rows);
    }
    // Each as the database holds it, read once the fetch is over.
    QCOMPARE(qsizetype(blobs.size()), blobCount);
    for (const auto& [id, content] : blobs) {
        QVERIFY(!content.isEmpty());
        QCOMPARE(content, db.readBlob(tr, id));
    }
}

void MobileFetchStreamTest::stalledClientLetGo() {
    // The client takes the login's answer and the first packet, then reads no more until the
    // connection is given up: the session ends with its fetch under way.
    Recorder out(3);
    std::optional<bool> goesOn;
    QString reason;
    {
        Session session(loginSettings(), modules(), out);
        QVERIFY(session.feed(R"({"jsonrpc":"2.0","id":1,"method":"Login","params":["u","p"]})"
                             "\n"));
        std::thread feeding([&] {
            goesOn = session.feed(fetchLine(QStringLiteral("SELECT * FROM AKIS")));
            reason = session.endReason();
        });
        const bool held = out.waitHeld();
        out.release();
        feeding.join();
        QVERIFY(held);
    }
    QCOMPARE(goesOn, std::optional<bool>(false));
    QCOMPARE(reason, QStringLiteral("the client went away while answers were being sent"));
}

void MobileFetchStreamTest::clientPrintsEachRecord_data() {
    QTest::addColumn<QString>("sql");
    // Each record has a DOUBLE PRECISION value, which the client writes its own way.
    QTest::newRow("every column kind") << "SELECT * FROM AKIS ORDER BY ID";
    // Mostly taken as the server wrote them; a tab on every 101st row.
    QTest::newRow("without the double")
        << "SELECT ID, KOD, AD, FIYAT, MIKTAR, TARIH, GUN, SAAT, AKTIF, TOPLAM, NOTLAR FROM AKIS "
           "ORDER BY ID";
}

// qdmobil --jsonl over a real server prints each record as the whole answer holds it.
void MobileFetchStreamTest::clientPrintsEachRecord() {
    QFETCH(QString, sql);
    ServerOptions options;
    options.port = 0;
    options.session = loginSettings();
    const Server server(std::move(options), modules());
    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("qdayarlar.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[MOBIL]\nPORT=" + QByteArray::number(server.port()) + "\nKULLANICI=u\nSIFRE=p\n");
    ini.close();

    const ToolRun lines =
        runQdmobil({"fetch", "DataSetProvider5", "--sql", sql, "--jsonl"}, {}, folder.path());
    QCOMPARE(lines.exitCode, 0);
    const ToolRun whole =
        runQdmobil({"--json", "fetch", "DataSetProvider5", "--sql", sql}, {}, folder.path());
    QCOMPARE(whole.exitCode, 0);
    const QJsonArray records =
        QJsonDocument::fromJson(whole.out).object().value("Records").toArray();
    QCOMPARE(records.size(), kRows);
    QByteArray expected;
    for (const QJsonValue& r : records)
        expected += QJsonDocument(r.toArray()).toJson(QJsonDocument::Compact) + '\n';
    QCOMPARE(lines.out.count('\n'), kRows);
    QVERIFY(lines.out == expected);
}

QTEST_GUILESS_MAIN(MobileFetchStreamTest)
#include "test_mobile_fetch_stream.moc"
