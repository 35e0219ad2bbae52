/*
 * Integration tests that start an in-process Server on a free port for each test and drive it with
 * the qdmobil client tool, raw sockets or QProcess, then check answer lines, exit codes, error
 * text and the server's session and module counters. startServer writes a qdayarlar.ini with the
 * real port and login into a temporary folder, and tool() runs qdmobil there so it connects
 * without options. Each session's module is made by a factory that gives it fake providers sharing
 * one ProviderLog, which records every provider operation and counts the providers alive. The
 * answers are one compact JSON object per line, and codes() turns them into error codes for
 * comparison.
 */
#include "mobile_server/core/protocol/json_rpc.h"
#include "mobile_server/core/server.h"
#include "support/mobile_client_tool.h"
#include "support/mobile_fake_provider.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Written both to the server options and to the settings file; the space and the non-ASCII letter
// check that the password travels as UTF-8 from file and options alike.
const QString kUser = QStringLiteral("mobil");
const QString kPassword = QStringLiteral("Gizli Şifre 1");

// Builds one compact JSON-RPC 2.0 request with no line breaks inside it, so it can be sent as one
// line; "params" is left out entirely when it is undefined.
QByteArray request(int id, const QString& method,
                   const QJsonValue& params = QJsonValue::Undefined) {
    QJsonObject o{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.isUndefined())
        o.insert("params", params);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Uses the fixed id 100 and the params array [user, password], so a test can pass a different
// password and keep the user.
QByteArray loginLine(const QString& password = kPassword) {
    return request(100, "Login", QJsonArray{kUser, password});
}

// The id defaults to 1, so two sessions or calls can send requests with the same id.
QByteArray echoLine(const QString& text, int id = 1) {
    return request(id, "TServerMethods1.EchoString", QJsonArray{text});
}

// Appends a newline after every element, so an empty element becomes an empty line in the input.
QByteArray lines(const QList<QByteArray>& list) {
    QByteArray all;
    for (const QByteArray& l : list)
        all += l + '\n';
    return all;
}

// The error code of each answer line, 0 for a result.
QList<int> codes(const QByteArray& out) {
    // Empty lines are skipped; a line that does not parse as an object has neither "result" nor
    // "error" and so also counts as 0.
    QList<int> list;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            list << (o.contains("result") ? 0 : o.value("error").toObject().value("code").toInt());
        }
    return list;
}

} // namespace

// Qt Test runs init before and cleanup after every test function, so each test gets a new server
// and an empty provider log.
class TestMobileServer : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared by every module the factory makes, so it sees the operations of all sessions; it must
    // outlive the server, whose providers write to it.
    ProviderLog m_log;
    // Reset before each new server, so at most one server listens at a time.
    std::unique_ptr<Server> m_server;

    // Port 0 lets the system choose a free port, read back with port(); the ini file can only be
    // written after the server exists. maxLine sets the per-line byte limit; 4096 is the one
    // tooLongLineClosesTheConnection relies on.
    void startServer(bool withLogin = true, qsizetype maxLine = 4096) {
        m_server.reset();
        ServerOptions options;
        options.port = 0;
        if (withLogin)
            options.session.login.emplace(kUser, kPassword);
        options.session.maxLineBytes = maxLine;
        // The factory runs once for each module a session creates, which is what modulesCreated()
        // and liveModules() count.
        m_server = std::make_unique<Server>(std::move(options), [this] {
            return std::make_unique<TServerMethods1>(
                DatabaseTarget{QStringLiteral("localhost"), QStringLiteral("/db/2013.VRM")},
                fakeProviders(m_log));
        });
        // Truncate matters because startServer runs again within a test and the port changes;
        // QVERIFY here only leaves this helper.
        QFile ini(m_dir.filePath(QStringLiteral("qdayarlar.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[MOBIL]\nPORT=%1\nKULLANICI=%2\nSIFRE=%3\n")
                      .arg(m_server->port())
                      .arg(kUser, kPassword)
                      .toUtf8());
    }

    // qdmobil run in the folder of the settings file, so it takes port and login from there.
    ToolRun tool(const QStringList& args, const QByteArray& input = {}) {
        return runQdmobil(args, input, m_dir.path());
    }

    // Returns the full path so the file can be passed to qdmobil as an argument.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return f.fileName();
    }

private Q_SLOTS:
    void init() {
        startServer();
        // Discards whatever the log already holds, so a later taken() in a test returns only that
        // test's operations.
        m_log.taken();
    }
    void cleanup() { m_server.reset(); }

    // Each row gives the raw input lines, the expected error code of each answer (0 for a result)
    // and qdmobil's exit code.
    void loginRequired_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("exitCode");

        const int loginRequired = protocol::LoginRequired;
        const int loginFailed = protocol::LoginFailed;
        QTest::newRow("a call before the login fails, after it works")
            << lines({echoLine("x"), loginLine(), echoLine("x")}) << QList<int>{loginRequired, 0, 0}
            << 0;
        // The wrong password differs from kPassword only in letter case, so the comparison is
        // case-sensitive.
        QTest::newRow("wrong password, then the right one")
            << lines({loginLine("gizli şifre 1"), loginLine(), echoLine("x")})
            << QList<int>{loginFailed, 0, 0} << 0;
        // After the third failure the server closes the connection, so the echo gets no answer:
        // three codes for four lines, and exit code 3.
        QTest::newRow("the third failure closes the connection")
            << lines({loginLine("a"), loginLine("b"), loginLine("c"), echoLine("x")})
            << QList<int>{loginFailed, loginFailed, loginFailed} << 3;
    }

    void loginRequired() {
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        // --no-login keeps qdmobil from logging in itself, so the Login lines in the input are the
        // only ones sent.
        const ToolRun run = tool({"--no-login", "raw"}, input);
        QTEST(codes(run.out), "answers");
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 3)
            QCOMPARE(run.err, QByteArray("qdmobil: connection closed by the server\n"));
        // A call refused before login makes no module; in the first two rows one module is made at
        // the first call after the login.
        QCOMPARE(m_server->modulesCreated(), exitCode == 3 ? 0 : 1);
    }

    void loginFromOptions() {
        // The password file ends in a newline and still logs in, so the trailing line break is not
        // part of the password.
        const QString right = writeFile("right", kPassword.toUtf8() + "\n");
        const QString wrong = writeFile("wrong", "Yanlış Parola\n");
        // The settings path does not exist, so port, user and password can come only from the
        // options.
        const QStringList base{"--settings", "/nonexistent/qdayarlar.ini",
                               "--port",     QString::number(m_server->port()),
                               "--user",     kUser};
        const ToolRun ok =
            runQdmobil(base + QStringList{"--password-file", right, "call", "EchoString", "tamam"});
        QCOMPARE(ok.exitCode, 0);
        QCOMPARE(ok.out, QByteArray("tamam\n"));

        const ToolRun refused =
            runQdmobil(base + QStringList{"--password-file", wrong, "call", "EchoString", "x"});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.err, QByteArray("qdmobil: Login failed: wrong user name or password (1 "
                                         "of 3 attempts) (-32002)\n"));
        // The error text must not repeat the rejected password.
        QVERIFY(!refused.err.contains("Yanlış"));
    }

    void noLoginConfigured() {
        // Without a login configured the server refuses sessions altogether.
        startServer(false);
        const ToolRun call = tool({"call", "EchoString", "x"});
        QCOMPARE(call.exitCode, 1);
        QCOMPARE(call.err, QByteArray("qdmobil: Sessions are refused: the server has no login "
                                      "configured (KULLANICI and SIFRE of section [MOBIL] in "
                                      "qdayarlar.ini) (-32003)\n"));
        // Only one answer comes back for two lines, because the refusal closes the connection; no
        // module is ever made.
        const ToolRun raw = tool({"--no-login", "raw"}, lines({echoLine("x"), echoLine("y")}));
        QCOMPARE(codes(raw.out), QList<int>{protocol::LoginNotConfigured});
        QCOMPARE(raw.exitCode, 3);
        QCOMPARE(m_server->modulesCreated(), 0);
    }

    void stringMethods_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("echo abc") << "EchoString"
                                  << "abc" << QByteArray("abc\n");
        QTest::newRow("reverse abc") << "ReverseString"
                                     << "abc" << QByteArray("cba\n");
        // An empty string gives an empty result, shown as a lone newline.
        QTest::newRow("reverse empty") << "ReverseString" << QString() << QByteArray("\n");
        QTest::newRow("echo Turkish") << "EchoString"
                                      << "Ağaç, üzüm, şişe, ılık, İzmir, Öğretmen"
                                      << QByteArray("Ağaç, üzüm, şişe, ılık, İzmir, Öğretmen\n");
        // Reversal works per character, so dotted İ and dotless ı keep their cases: "çığ İş"
        // becomes "şİ ğıç".
        QTest::newRow("reverse Turkish") << "ReverseString"
                                         << "çığ İş" << QByteArray("şİ ğıç\n");
    }

    void stringMethods() {
        QFETCH(QString, method);
        QFETCH(QString, value);
        const ToolRun run = tool({"call", method, value});
        QCOMPARE(run.exitCode, 0);
        QTEST(run.out, "out");
    }

    // The exact answer lines: pairs and lone surrogates travel as UTF-16 code units.
    void surrogates() {
        // Id 1 reverses by UTF-16 units and so splits the pair into a swapped, invalid sequence;
        // id 2 and id 4 echo lone surrogates; id 3 reverses a swapped pair back into a valid one,
        // which the server writes as plain UTF-8 bytes rather than as escapes.
        const QByteArray input =
            R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods1.ReverseString","params":["x\ud83d\ude00"]})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"method":"TServerMethods1.EchoString","params":["a\ud800"]})"
            "\n"
            R"({"jsonrpc":"2.0","id":3,"method":"TServerMethods1.ReverseString","params":["\ude00\ud83d"]})"
            "\n"
            R"({"jsonrpc":"2.0","id":4,"method":"TServerMethods1.EchoString","params":["\udc00"]})"
            "\n";
        const ToolRun run = tool({"raw"}, input);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out,
                 QByteArray(R"({"id":1,"jsonrpc":"2.0","result":"\ude00\ud83dx"})"
                            "\n"
                            R"({"id":2,"jsonrpc":"2.0","result":"a\ud800"})"
                            "\n"
                            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":\"\xf0\x9f\x98\x80\"}\n"
                            R"({"id":4,"jsonrpc":"2.0","result":"\udc00"})"
                            "\n"));
        // The client's own output of a result that is no longer valid UTF-16, as JSON.
        const ToolRun json = tool({"--json", "call", "ReverseString", "😀"});
        // The single emoji is one pair, so reversing it gives the same swapped sequence as id 1,
        // printed as escapes.
        QCOMPARE(json.out, QByteArray(R"("\ude00\ud83d")"
                                      "\n"));
    }

    // Each session has a module of its own, made at its first call and gone with its connection.
    void twoClientsTwoModules() {
        // Both clients run at once in raw mode in the settings folder, so each logs in from the
        // ini and keeps its connection open until its input is closed.
        QProcess a;
        QProcess b;
        for (QProcess* p : {&a, &b}) {
            p->setWorkingDirectory(m_dir.path());
            p->start(QStringLiteral(QDMOBIL_PATH), {"raw"});
            QVERIFY(p->waitForStarted());
        }
        // Waits up to ten seconds for each chunk of data until a full line is there; on a timeout
        // it returns "(no answer)" so the comparison fails showing that text.
        const auto ask = [](QProcess& p, const QString& text) {
            p.write(echoLine(text) + '\n');
            while (!p.canReadLine())
                if (!p.waitForReadyRead(10000))
                    return QByteArray("(no answer)");
            return p.readLine();
        };
        QCOMPARE(ask(a, "bir"), QByteArray(R"({"id":1,"jsonrpc":"2.0","result":"bir"})"
                                           "\n"));
        QCOMPARE(ask(b, "iki"), QByteArray(R"({"id":1,"jsonrpc":"2.0","result":"iki"})"
                                           "\n"));
        QCOMPARE(m_server->openSessions(), 2);
        QCOMPARE(m_server->liveModules(), 2);
        // The fake set has five providers, so two modules give 5 × 2 = 10 alive.
        QCOMPARE(m_log.providersAlive.load(), 10);

        // Closing stdin makes qdmobil end and drop its connection; the server sees this
        // asynchronously, hence the QTRY_COMPARE polling.
        a.closeWriteChannel();
        QVERIFY(a.waitForFinished(10000));
        QTRY_COMPARE(m_server->liveModules(), 1);
        // Session b is unaffected by a's departure and may reuse id 1.
        QCOMPARE(ask(b, "üç"), QByteArray(R"({"id":1,"jsonrpc":"2.0","result":"üç"})"
                                          "\n"));
        b.closeWriteChannel();
        QVERIFY(b.waitForFinished(10000));
        QTRY_COMPARE(m_server->openSessions(), 0);
        QCOMPARE(m_server->liveModules(), 0);
        // Two modules in total, so b's later call reused its own module and made no new one.
        QCOMPARE(m_server->modulesCreated(), 2);
        QCOMPARE(m_log.providersAlive.load(), 0);
    }

    void providers() {
        const ToolRun names = tool({"providers"});
        QCOMPARE(names.exitCode, 0);
        QCOMPARE(names.out, QByteArray("DataSetProvider1\nDataSetProvider2\nDataSetProvider3\n"
                                       "DataSetProvider4\nDataSetProvider5\n"));

        // The provider name is matched without regard to case. "KOD=A1" gives a string parameter,
        // "N:=5" a number, as the log below shows.
        const ToolRun table = tool({"fetch", "datasetprovider2", "--count", "2", "--sql",
                                    "SELECT * FROM UFIYDEG WHERE KOD = :KOD", "--param", "KOD=A1",
                                    "--param", "N:=5"});
        QCOMPARE(table.exitCode, 0);
        // Columns are padded to the widest value, and the numeric FIYAT column is right-aligned.
        QCOMPARE(QString::fromUtf8(table.out), QStringLiteral("KOD  ADI    FIYAT\n"
                                                              "---  -----  -----\n"
                                                              "A1   Çay     12.5\n"
                                                              "B22  Şeker      7\n"));
        const ToolRun json = tool({"--json", "fetch", "DATASETPROVIDER1"});
        const QJsonObject all = QJsonDocument::fromJson(json.out).object();
        QCOMPARE(all.value("Records").toArray(), FakeProvider::records());
        QCOMPARE(all.value("EOF"), QJsonValue(true));

        // ":=3" gives an unnamed parameter with the number 3; the answer returns the parameters
        // with their values.
        const ToolRun execute = tool({"execute", "dataSetProvider5", "--sql",
                                      "UPDATE STOK SET MIKTAR = ?", "--param", ":=3"});
        QCOMPARE(execute.out, QByteArray(R"({"Params":[{"Value":3}]})"
                                         "\n"));
        const QString packet = writeFile(
            "packet.json", R"([{"Change":"Modify","Old":{"KOD":"A1"},"New":{"ADI":"Demli çay"}},
                               {"Change":"Delete","Old":{"KOD":"YOK"}}])");
        // Of the two changes only the delete of a missing key fails, giving an error count of 1;
        // the command still ends with exit code 0.
        const ToolRun apply = tool({"apply", "DataSetProvider3", packet, "--max-errors", "1"});
        QCOMPARE(apply.exitCode, 0);
        QCOMPARE(apply.out, QByteArray("ErrorCount: 1\n"
                                       "record 1: Record not found or changed by another user\n"));

        // Each entry is one operation as compact JSON with sorted keys, in call order; a fetch
        // without --count logs Count -1.
        QCOMPARE(
            m_log.taken(),
            QStringList(
                {R"({"CommandText":"SELECT * FROM UFIYDEG WHERE KOD = :KOD","Count":2,"Operation":"GetRecords","Params":[{"Name":"KOD","Value":"A1"},{"Name":"N","Value":5}],"Provider":"DataSetProvider2"})",
                 R"({"Count":-1,"Operation":"GetRecords","Provider":"DataSetProvider1"})",
                 R"({"CommandText":"UPDATE STOK SET MIKTAR = ?","Operation":"Execute","Params":[{"Value":3}],"Provider":"DataSetProvider5"})",
                 R"({"Delta":[{"Change":"Modify","New":{"ADI":"Demli çay"},"Old":{"KOD":"A1"}},{"Change":"Delete","Old":{"KOD":"YOK"}}],"MaxErrors":1,"Operation":"ApplyUpdates","Provider":"DataSetProvider3"})"}));

        const ToolRun unknown = tool({"fetch", "DataSetProvider9"});
        QCOMPARE(unknown.exitCode, 1);
        // An unknown provider is a server error: exit code 1, and the message ends with the error
        // code.
        QCOMPARE(unknown.err,
                 QByteArray("qdmobil: Provider not exported: DataSetProvider9 (-32010)\n"));
        // The server echoes a name with a line break and a terminal escape: the lines stay,
        // the escape does not reach the terminal.
        const ToolRun hostile = tool({"fetch", "Prov\n\x1b[2J\x07"});
        QCOMPARE(hostile.exitCode, 1);
        // The newline is kept while the escape byte and the bell are each replaced by '?'.
        QCOMPARE(hostile.err, QByteArray("qdmobil: Provider not exported: Prov\n?[2J? (-32010)\n"));
    }

    // Output that cannot be written (a full disk) ends the command with exit code 4 and why,
    // never with 0 and a cut listing.
    void outputThatCannotBeWritten_data() {
        // One row for each kind of output: a name list, a table and JSON record lines.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("names") << QStringList{"providers"};
        QTest::newRow("table") << QStringList{"fetch", "DataSetProvider1"};
        QTest::newRow("record lines") << QStringList{"fetch", "DataSetProvider1", "--jsonl"};
    }
    void outputThatCannotBeWritten() {
        QFETCH(QStringList, args);
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        // Every write to /dev/full fails with "No space left on device", the reason the expected
        // message names.
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(QDMOBIL_PATH), args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 4);
        QCOMPARE(p.readAllStandardError(),
                 QByteArray("qdmobil: cannot write the output: No space left on device\n"));
    }

    // Every bad line gets its error answer and the session goes on.
    void malformedInput() {
        // Each bad line and the error code its answer must carry: text that is not JSON and
        // unterminated JSON are parse errors; a batch array, a missing "jsonrpc" and a missing id
        // are invalid requests; then an unknown method, and a wrong type, an extra argument or a
        // Count given as a string among the params.
        const QList<QPair<QByteArray, int>> table = {
            {"this is not JSON", protocol::ParseError},
            {QByteArray("\x01\x02\xff\xfe", 4), protocol::ParseError},
            {R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods1.EchoString","params":["x"])",
             protocol::ParseError},
            {R"([{"jsonrpc":"2.0","id":1,"method":"TServerMethods1.EchoString"}])",
             protocol::InvalidRequest},
            {R"({"id":2,"method":"TServerMethods1.EchoString","params":["x"]})",
             protocol::InvalidRequest},
            {R"({"jsonrpc":"2.0","method":"TServerMethods1.EchoString","params":["x"]})",
             protocol::InvalidRequest},
            {R"({"jsonrpc":"2.0","id":3,"method":"TServerMethods1.Nope"})",
             protocol::MethodNotFound},
            {R"({"jsonrpc":"2.0","id":4,"method":"TServerMethods1.EchoString","params":[1]})",
             protocol::InvalidParams},
            {R"({"jsonrpc":"2.0","id":5,"method":"TServerMethods1.EchoString","params":["a","b"]})",
             protocol::InvalidParams},
            {R"({"jsonrpc":"2.0","id":6,"method":"TServerMethods1.GetRecords","params":{"Provider":"DataSetProvider1","Count":"2"}})",
             protocol::InvalidParams},
        };
        QList<QByteArray> input;
        QList<int> expected;
        for (const auto& [line, code] : table) {
            input << line;
            expected << code;
        }
        // The empty line gets no answer, so two more input lines add only one expected code, the
        // final result.
        input << "" << echoLine("hâlâ burada", 7);
        expected << 0;
        const ToolRun run = tool({"raw"}, lines(input));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(codes(run.out), expected);
        QVERIFY(run.out.endsWith(R"({"id":7,"jsonrpc":"2.0","result":"hâlâ burada"})"
                                 "\n"));
    }

    void tooLongLineClosesTheConnection() {
        // 5000 characters exceed the 4096-byte limit startServer sets by default.
        const QByteArray tooLong =
            request(1, "TServerMethods1.EchoString", QJsonArray{QString(5000, u'x')});
        const ToolRun run = tool({"raw"}, lines({tooLong, echoLine("sonra")}));
        // One error answer, then the server closes the connection, so the following echo is never
        // answered and qdmobil exits with 3.
        QCOMPARE(codes(run.out), QList<int>{protocol::LineTooLong});
        QVERIFY(run.out.contains("Line too long: more than 4096 bytes; the connection is closed"));
        QCOMPARE(run.exitCode, 3);
        QTRY_COMPARE(m_server->openSessions(), 0);
    }

    // A client that vanishes mid-request costs only its own session.
    void vanishingClients() {
        // Sends a login and only the first 20 bytes of an echo request with no newline, so the
        // server holds an unfinished line.
        QTcpSocket halfLine;
        halfLine.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(halfLine.waitForConnected());
        halfLine.write(loginLine() + "\n" + echoLine("yarım").left(20));
        QVERIFY(halfLine.waitForBytesWritten());

        QTcpSocket noReader;
        noReader.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(noReader.waitForConnected());
        // 1000 'ş' are 2000 bytes in UTF-8, under the line limit, so the request is answered, but
        // this socket never reads the answer.
        noReader.write(loginLine() + "\n" + echoLine(QString(1000, u'ş')) + "\n");
        QVERIFY(noReader.waitForBytesWritten());
        QTRY_COMPARE(m_server->openSessions(), 2);
        // Abort drops both connections at once, with data still pending on each side.
        halfLine.abort();
        noReader.abort();

        // A new client is still served, and both dropped sessions and their modules are gone
        // afterwards.
        const ToolRun other = tool({"call", "EchoString", "etkilenmedi"});
        QCOMPARE(other.out, QByteArray("etkilenmedi\n"));
        QTRY_COMPARE(m_server->openSessions(), 0);
        QCOMPARE(m_server->liveModules(), 0);
    }

    void keepAliveOnAcceptedConnections() {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(client.waitForConnected());
        // Waits until the server has accepted the connection, so its socket exists for ss to list.
        QTRY_COMPARE(m_server->openSessions(), 1);
        QProcess ss;
        // Lists established TCP sockets whose source port is the server's port, that is the
        // server's side only, with their timers.
        ss.start(QStringLiteral("ss"), {"-tnoH", "state", "established",
                                        "( sport = :" + QString::number(m_server->port()) + " )"});
        if (!ss.waitForFinished())
            QSKIP("ss (iproute2) is not installed");
        const QString out = QString::fromUtf8(ss.readAllStandardOutput());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("timer:\\(keepalive,(\\d+)sec")).match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        // The keepalive timer shown must be 30 seconds or less.
        QVERIFY(m.captured(1).toInt() <= 30);
    }

    void ipv6Loopback() {
        // Skipped rather than failed where IPv6 is unavailable, either in the server's sockets or
        // on the loopback.
        if (!m_server->listensOnIpv6())
            QSKIP("the system has no IPv6 sockets");
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHostIPv6, m_server->port());
        if (!probe.waitForConnected(2000))
            QSKIP("no IPv6 loopback address on this machine");
        // The probe only checks that ::1 is reachable; the real check runs through qdmobil with
        // --host.
        probe.abort();
        const ToolRun run = tool({"--host", "::1", "call", "ReverseString", "IPv6"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("6vPI\n"));
    }
};

// Uses a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestMobileServer)
#include "test_mobile_server.moc"
