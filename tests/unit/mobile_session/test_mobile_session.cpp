/*
 * Tests a Session by feeding it request bytes and checking the JSON-RPC answers it writes,
 * capturing every answer in an in-memory sink. Each test opens a fresh session with open(), which
 * sets an optional login and a line limit and passes a factory that counts how many server-method
 * modules are made. Those modules use fake providers whose calls land in a shared log, so a test
 * can check exactly what reached a provider. Most tests log in first, then send newline-terminated
 * requests built by the helpers and read back the decoded answers. init and cleanup reset the
 * counter, sink, log and session around every test function.
 */
#include "mobile_server/core/protocol/json_rpc.h"
#include "mobile_server/core/session.h"
#include "support/mobile_fake_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Keeps every byte the session writes. Once peerGone is set, write still appends but reports
// failure, so a test can simulate a client that has vanished.
class BufferSink : public OutputSink {
public:
    QByteArray written;
    bool peerGone = false;
    bool write(QByteArrayView bytes) override {
        written.append(bytes);
        return !peerGone;
    }
    // The answers written since the last call, one JSON object each.
    QList<QJsonObject> answers() {
        QList<QJsonObject> list;
        // Splitting after a final newline leaves an empty trailing piece, which the check drops. A
        // line that is not a JSON object decodes to an empty object instead of failing.
        for (const QByteArray& line : written.split('\n'))
            if (!line.isEmpty())
                list << QJsonDocument::fromJson(line).object();
        // Clearing means each call returns only the answers since the previous call. Tests that
        // compare m_sink.written byte for byte must not call this first.
        written.clear();
        return list;
    }
};

// Builds one compact request line ending in a newline. QJsonObject keeps its keys sorted, so the
// text always starts with "id", which lets idsComeBackAsSent swap the id by plain text
// replacement. params is left out entirely when undefined, which the missing-argument cases rely
// on.
QByteArray request(const QJsonValue& id, const QString& method, const QJsonValue& params) {
    QJsonObject o{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.isUndefined())
        o.insert("params", params);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Login goes without a class prefix and passes user and password by position. The default id 100
// tells its answer apart from those of calls.
QByteArray login(const QString& user, const QString& password, int id = 100) {
    return request(id, "Login", QJsonArray{user, password});
}

// A text of the given UTF-16 code units.
QString unitsText(std::initializer_list<char16_t> units) {
    // Building from raw UTF-16 units lets a test make lone or swapped surrogates, which are not
    // well-formed text.
    return QString::fromUtf16(units.begin(), qsizetype(units.size()));
}

// Every call goes to class TServerMethods1. A wrong-class request must use request() directly.
QByteArray call(const QString& method, const QJsonValue& params = QJsonValue::Undefined,
                int id = 1) {
    return request(id, "TServerMethods1." + method, params);
}

// An answer with no error object gives 0, so a success never matches a real error code.
int errorCode(const QJsonObject& answer) {
    return answer.value("error").toObject().value("code").toInt();
}

QString errorMessage(const QJsonObject& answer) {
    return answer.value("error").toObject().value("message").toString();
}

} // namespace

class TestMobileSession : public QObject {
    Q_OBJECT

    ProviderLog m_log;
    // init assigns a new BufferSink into this same member, so the object the session was given
    // keeps its address.
    BufferSink m_sink;
    // Counts factory calls, which shows when the session makes its module and how often.
    int m_modulesMade = 0;
    // Resetting this destroys the session. moduleLifecycle checks that this releases every
    // provider.
    std::unique_ptr<Session> m_session;

    // Calls without arguments get the configured login and a 4096-byte line limit. With withLogin
    // false, settings.login stays empty, which noLoginConfiguredRefusesEverySession relies on.
    void open(bool withLogin = true, qsizetype maxLine = 4096) {
        SessionSettings settings;
        if (withLogin)
            settings.login.emplace(QStringLiteral("mobil"), QStringLiteral("Gizli şifre"));
        settings.maxLineBytes = maxLine;
        m_session = std::make_unique<Session>(
            settings,
            [this] {
                // Runs only when the session asks for a module. The count is how the tests see
                // that logins and rejected calls make none.
                ++m_modulesMade;
                return std::make_unique<TServerMethods1>(
                    DatabaseTarget{QStringLiteral("localhost"), QStringLiteral("/db/2013.VRM")},
                    fakeProviders(m_log));
            },
            m_sink);
    }

    // Feeds bytes and expects the session to go on.
    QList<QJsonObject> send(const QByteArray& bytes) {
        // QVERIFY returns from the enclosing function on failure, so it is wrapped in a void
        // lambda here. On failure the test is marked failed, but send still returns whatever
        // answers were written.
        [&] { QVERIFY(m_session->feed(bytes)); }();
        return m_sink.answers();
    }

    QJsonObject loggedInCall(const QByteArray& line) {
        const QList<QJsonObject> answers = send(line);
        return answers.size() == 1 ? answers[0] : QJsonObject{{"answers", answers.size()}};
    }

private Q_SLOTS:
    // Qt Test runs this before every test function, including once per data row. taken() empties
    // any log entries left from the previous test.
    void init() {
        m_modulesMade = 0;
        m_sink = BufferSink();
        m_log.taken();
    }
    // Destroys the session after each test so its module and providers are gone before the next
    // test counts them.
    void cleanup() { m_session.reset(); }

    // All three requests arrive in one feed. Each gets its own LoginRequired answer with its own
    // id, and none makes a module or reaches a provider.
    void requestsBeforeLoginFailAndDoNothing() {
        open();
        const QList<QJsonObject> a =
            send(call("EchoString", QJsonArray{"x"}, 1) + call("Nope", QJsonValue::Undefined, 2) +
                 call("GetRecords", QJsonObject{{"Provider", "x"}}, 3));
        QCOMPARE(a.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(a[i].value("id").toInt(), i + 1);
            QCOMPARE(errorCode(a[i]), int(protocol::LoginRequired));
            QCOMPARE(
                errorMessage(a[i]),
                QStringLiteral("Login required: the first request of a session must be Login"));
        }
        QCOMPARE(m_modulesMade, 0);
        QVERIFY(m_log.taken().isEmpty());
    }

    void loginThenCalls() {
        open();
        // Default login id 100. The result names the server class even though no module exists
        // yet.
        const QJsonObject ok = loggedInCall(login("mobil", "Gizli şifre"));
        QCOMPARE(ok.value("id").toInt(), 100);
        QCOMPARE(ok.value("result").toObject().value("ServerClass").toString(),
                 QStringLiteral("TServerMethods1"));
        // Logging in does not need the server class: no module yet.
        QCOMPARE(m_modulesMade, 0);
        QCOMPARE(loggedInCall(call("EchoString", QJsonArray{"x"})).value("result").toString(),
                 QStringLiteral("x"));
        // A second login on a logged-in session is rejected, not accepted again.
        QCOMPARE(errorCode(loggedInCall(login("mobil", "Gizli şifre"))),
                 int(protocol::AlreadyLoggedIn));
    }

    void wrongLogins_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // Each row differs from the right credentials by only a letter's case, a trailing space,
        // or by being empty, so the match must be exact.
        QTest::newRow("wrong password") << "mobil"
                                        << "gizli şifre";
        QTest::newRow("wrong user") << "Mobil"
                                    << "Gizli şifre";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("password with a tail") << "mobil"
                                              << "Gizli şifre ";
    }

    // Two failures leave the session open; the third failed login closes it.
    void wrongLogins() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        open();
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const QJsonObject a = loggedInCall(login(user, password));
            QCOMPARE(errorCode(a), int(protocol::LoginFailed));
            QCOMPARE(errorMessage(a), QStringLiteral("Login failed: wrong user name or password "
                                                     "(%1 of 3 attempts)")
                                          .arg(attempt));
            // The message must never echo the password. For an empty password, contains("") would
            // always be true, so a character the message never holds is searched for instead.
            QVERIFY(!errorMessage(a).contains(password.isEmpty() ? "\x01" : password));
        }
        // The third failure and an echo arrive in one feed. feed returns false, and only the
        // failure is answered because the session ends before the echo is read.
        QVERIFY(!m_session->feed(login(user, password) + call("EchoString", QJsonArray{"x"})));
        const QList<QJsonObject> last = m_sink.answers();
        QCOMPARE(last.size(), 1);
        QCOMPARE(errorCode(last[0]), int(protocol::LoginFailed));
        QVERIFY(errorMessage(last[0]).contains("closed after 3 failures"));
        QCOMPARE(m_session->endReason(), QStringLiteral("3 failed logins"));
    }

    void loginAfterTwoFailures() {
        open();
        // Two failures stay below the limit of three, so the correct login that follows still
        // succeeds.
        send(login("mobil", "a") + login("mobil", "b"));
        QVERIFY(loggedInCall(login("mobil", "Gizli şifre")).contains("result"));
        QCOMPARE(loggedInCall(call("ReverseString", QJsonArray{"abc"})).value("result").toString(),
                 QStringLiteral("cba"));
    }

    void loginWithBadParamsIsNoAttempt() {
        open();
        // Four one-argument logins, more than the three-failure limit, leave the session open
        // because bad parameters do not count as an attempt.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(errorCode(loggedInCall(request(1, "Login", QJsonArray{"mobil"}))),
                     int(protocol::InvalidParams));
        // Login also takes named User and Password parameters.
        QVERIFY(loggedInCall(request(2, "Login",
                                     QJsonObject{{"User", "mobil"}, {"Password", "Gizli şifre"}}))
                    .contains("result"));
    }

    void noLoginConfiguredRefusesEverySession() {
        open(false);
        // With no login configured, the very first line ends the session, even with the right
        // credentials.
        QVERIFY(!m_session->feed(login("mobil", "Gizli şifre")));
        const QList<QJsonObject> a = m_sink.answers();
        QCOMPARE(a.size(), 1);
        QCOMPARE(errorCode(a[0]), int(protocol::LoginNotConfigured));
        QCOMPARE(errorMessage(a[0]),
                 QStringLiteral("Sessions are refused: the server has no login configured "
                                "(KULLANICI and SIFRE of section [MOBIL] in qdayarlar.ini)"));
        // The refusal is sent with a null id rather than the login's id 100.
        QVERIFY(a[0].value("id").isNull());
        QCOMPARE(m_modulesMade, 0);
        QCOMPARE(m_session->endReason(), QStringLiteral("no login configured"));
    }

    void stringMethods_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // One character outside the Basic Multilingual Plane, stored as two UTF-16 code units.
        const QString pair = QString::fromUtf16(u"\U0001F600");
        QTest::newRow("echo abc") << "EchoString"
                                  << "abc"
                                  << "abc";
        QTest::newRow("echo empty") << "EchoString" << QString() << QString();
        QTest::newRow("echo Turkish") << "EchoString"
                                      << "İğdır'da şık çöp"
                                      << "İğdır'da şık çöp";
        QTest::newRow("reverse abc") << "ReverseString"
                                     << "abc"
                                     << "cba";
        QTest::newRow("reverse empty") << "ReverseString" << QString() << QString();
        QTest::newRow("reverse Turkish") << "ReverseString"
                                         << "Işığı"
                                         << "ığışI";
        // ReverseString reverses UTF-16 code units, not characters. "a" plus the pair (a, D83D,
        // DE00) becomes DE00, D83D, a, with the pair's halves swapped.
        QTest::newRow("reverse swaps a pair") << "ReverseString"
                                              << "a" + pair << unitsText({0xDE00, 0xD83D, u'a'});
        // Reversing the swapped halves DE00, D83D gives D83D, DE00, the original pair again.
        QTest::newRow("reverse twice restores a pair")
            << "ReverseString" << unitsText({0xDE00, 0xD83D}) << pair;
        // A lone high surrogate followed by 'x' passes through EchoString unchanged.
        QTest::newRow("echo unpaired surrogate")
            << "EchoString" << unitsText({0xD800, u'x'}) << unitsText({0xD800, u'x'});
    }

    void stringMethods() {
        QFETCH(QString, method);
        QFETCH(QString, value);
        open();
        send(login("mobil", "Gizli şifre"));
        // By position and by name alike.
        for (const QJsonValue& params :
             {QJsonValue(QJsonArray{value}), QJsonValue(QJsonObject{{"Value", value}})}) {
            // Both parameter forms are sent as separate requests with the default id 1, and each
            // must give the expected text.
            const QJsonObject a = loggedInCall(call(method, params));
            QTEST(a.value("result").toString(), "expected");
        }
    }

    // The first call of the server class makes the module; later calls of the session reuse it;
    // it goes with the session.
    void moduleLifecycle() {
        open();
        send(login("mobil", "Gizli şifre"));
        QCOMPARE(m_modulesMade, 0);
        // An unknown method and a wrongly typed argument are both rejected before a module is
        // needed, so the count is still 0 afterwards.
        QCOMPARE(errorCode(loggedInCall(call("Nope"))), int(protocol::MethodNotFound));
        QCOMPARE(errorCode(loggedInCall(call("EchoString", QJsonArray{1}))),
                 int(protocol::InvalidParams));
        QCOMPARE(m_modulesMade, 0);
        // Three valid calls in one feed make exactly one module, which all three share.
        send(call("EchoString", QJsonArray{"a"}) + call("GetProviderNames") +
             call("DataRequest", QJsonArray{"DataSetProvider2"}));
        QCOMPARE(m_modulesMade, 1);
        QVERIFY(m_session->hasModule());
        // The fake set exports five providers, and all are alive while the module exists.
        // Resetting the session drops them to zero.
        QCOMPARE(m_log.providersAlive.load(), 5);
        m_session.reset();
        QCOMPARE(m_log.providersAlive.load(), 0);
    }

    void providers() {
        open();
        send(login("mobil", "Gizli şifre"));
        // Names come back in this exported spelling and order.
        QCOMPARE(loggedInCall(call("GetProviderNames")).value("result").toArray(),
                 QJsonArray({"DataSetProvider1", "DataSetProvider2", "DataSetProvider3",
                             "DataSetProvider4", "DataSetProvider5"}));

        // A name in other letter case reaches its provider, for every operation.
        const QJsonObject fetched = loggedInCall(
            call("GetRecords", QJsonObject{{"Provider", "datasetprovider3"},
                                           {"Count", 2},
                                           {"CommandText", "SELECT * FROM STOK"},
                                           {"Params", QJsonArray{QJsonObject{{"Value", 5}}}}}));
        // Count 2 caps the fake provider's answer at two records.
        QCOMPARE(fetched.value("result").toObject().value("Records").toArray().size(), 2);
        send(call("Execute", QJsonArray{"DATASETPROVIDER5", "DELETE FROM STOK"}) +
             call("GetParams", QJsonArray{"DataSetProvider4"}) +
             call("RowRequest",
                  QJsonArray{"dataSetProvider1", QJsonObject{{"KOD", "A1"}}, "Refresh"}) +
             call("ApplyUpdates",
                  QJsonArray{"DataSetProvider2",
                             QJsonArray{QJsonObject{{"Change", "Delete"},
                                                    {"Old", QJsonObject{{"KOD", "YOK"}}}}},
                             0}));
        // The log shows every name in another letter case turned into its exported spelling.
        // Execute gets an empty Params list when none was sent. The RowRequest entry holds no row
        // values, and ApplyUpdates passes Delta and MaxErrors on as sent.
        QCOMPARE(
            m_log.taken(),
            QStringList(
                {R"({"CommandText":"SELECT * FROM STOK","Count":2,"Operation":"GetRecords","Params":[{"Value":5}],"Provider":"DataSetProvider3"})",
                 R"({"CommandText":"DELETE FROM STOK","Operation":"Execute","Params":[],"Provider":"DataSetProvider5"})",
                 R"({"Operation":"GetParams","Provider":"DataSetProvider4"})",
                 R"({"Kind":"Refresh","Operation":"RowRequest","Provider":"DataSetProvider1"})",
                 R"({"Delta":[{"Change":"Delete","Old":{"KOD":"YOK"}}],"MaxErrors":0,"Operation":"ApplyUpdates","Provider":"DataSetProvider2"})"}));

        // A free-form data request has no handler: null.
        const QJsonObject data = loggedInCall(
            call("DataRequest", QJsonObject{{"Provider", "DataSetProvider1"}, {"Data", "x"}}));
        // A result key holding null, not an error, is what marks a request the session accepted
        // but that has no handler.
        QVERIFY(data.contains("result"));
        QVERIFY(data.value("result").isNull());
    }

    void unknownProvider_data() {
        QTest::addColumn<QByteArray>("line");
        // DataSetProvider6 is one past the five exported names. It is tried once for each provider
        // operation.
        QTest::newRow("GetRecords") << call("GetRecords", QJsonArray{"DataSetProvider6"});
        QTest::newRow("Execute") << call("Execute", QJsonArray{"DataSetProvider6", "SELECT 1"});
        QTest::newRow("ApplyUpdates")
            << call("ApplyUpdates", QJsonArray{"DataSetProvider6", QJsonArray()});
        QTest::newRow("GetParams") << call("GetParams", QJsonArray{"DataSetProvider6"});
        QTest::newRow("RowRequest")
            << call("RowRequest", QJsonArray{"DataSetProvider6", QJsonObject(), "Details"});
        QTest::newRow("DataRequest") << call("DataRequest", QJsonArray{"DataSetProvider6"});
    }

    void unknownProvider() {
        QFETCH(QByteArray, line);
        open();
        send(login("mobil", "Gizli şifre"));
        const QJsonObject a = loggedInCall(line);
        QCOMPARE(errorCode(a), int(protocol::ProviderNotExported));
        QCOMPARE(errorMessage(a), QStringLiteral("Provider not exported: DataSetProvider6"));
        // The unknown name is rejected before any provider is called, so nothing is logged.
        QVERIFY(m_log.taken().isEmpty());
    }

    // Each bad line gets its error answer, and the session goes on as before.
    void malformedInput_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // malformedInput compares only message prefixes. The binary row gives just "Parse error:",
        // so any detail after it passes.
        QTest::newRow("not JSON") << QByteArray("hello there\n") << int(protocol::ParseError)
                                  << "Parse error: illegal value at offset 1";
        // The explicit length 5 is needed because the literal starts with a NUL byte, which would
        // end a plain C string at once.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\n", 5) << int(protocol::ParseError)
                                << "Parse error:";
        QTest::newRow("JSON, not JSON-RPC")
            << QByteArray(R"({"hello":"there","id":5})"
                          "\n")
            << int(protocol::InvalidRequest) << "Invalid Request: \"jsonrpc\" must be \"2.0\"";
        QTest::newRow("batch") << QByteArray("[]\n") << int(protocol::InvalidRequest)
                               << "Invalid Request: batches (arrays) are not supported";
        QTest::newRow("unknown method") << call("Nope") << int(protocol::MethodNotFound)
                                        << "Method not found: TServerMethods1.Nope";
        QTest::newRow("unknown class")
            << request(1, "TServerMethods2.EchoString", QJsonArray{"x"})
            << int(protocol::MethodNotFound) << "Method not found: TServerMethods2.EchoString";
        // Method names match with exact letter case, unlike provider names.
        QTest::newRow("method case differs")
            << call("echostring", QJsonArray{"x"}) << int(protocol::MethodNotFound)
            << "Method not found: TServerMethods1.echostring";
        QTest::newRow("missing argument") << call("EchoString") << int(protocol::InvalidParams)
                                          << "Invalid params: argument Value is missing";
        QTest::newRow("argument of the wrong kind")
            << call("ReverseString", QJsonArray{QJsonArray{"x"}}) << int(protocol::InvalidParams)
            << "Invalid params: argument Value must be a string";
        // -1 means all records and 0 upward is a real count, so -2 is the first value refused.
        QTest::newRow("negative count")
            << call("GetRecords", QJsonObject{{"Provider", "DataSetProvider1"}, {"Count", -2}})
            << int(protocol::InvalidParams)
            << "Invalid params: Count must be -1 (all) or at least 0";
        QTest::newRow("bad SQL parameter")
            << call("GetRecords", QJsonObject{{"Provider", "DataSetProvider1"},
                                              {"Params", QJsonArray{QJsonObject{{"Name", "x"}}}}})
            << int(protocol::InvalidParams)
            << "Invalid params: Params[0] must be an object with a Value";
        QTest::newRow("bad change kind")
            << call("ApplyUpdates",
                    QJsonArray{"DataSetProvider1", QJsonArray{QJsonObject{{"Change", "Upsert"}}}})
            << int(protocol::InvalidParams)
            << "Invalid params: Delta[0].Change must be \"Insert\", \"Modify\" or \"Delete\"";
        QTest::newRow("modify without old values")
            << call("ApplyUpdates",
                    QJsonArray{"DataSetProvider1", QJsonArray{QJsonObject{{"Change", "Modify"},
                                                                          {"New", QJsonObject()}}}})
            << int(protocol::InvalidParams)
            << "Invalid params: Delta[0] of kind Modify needs Old and New objects";
        QTest::newRow("bad row request kind")
            << call("RowRequest", QJsonArray{"DataSetProvider1", QJsonObject(), "Everything"})
            << int(protocol::InvalidParams)
            << "Invalid params: Kind must be \"Refresh\" or \"Details\"";
    }

    void malformedInput() {
        QFETCH(QByteArray, line);
        QFETCH(int, code);
        QFETCH(QString, message);
        open();
        send(login("mobil", "Gizli şifre"));
        const QJsonObject a = loggedInCall(line);
        QCOMPARE(errorCode(a), code);
        QVERIFY2(errorMessage(a).startsWith(message), qPrintable(errorMessage(a)));
        // After every bad line the session still serves a new call, here with id 9.
        QCOMPARE(loggedInCall(call("EchoString", QJsonArray{"still here"}, 9)).value("result"),
                 QJsonValue("still here"));
    }

    // Bytes arrive in any pieces; blank lines and CR LF ends change nothing.
    void bytesInPieces_data() {
        // The size of each piece handed to feed. 4096 is larger than the whole stream, so that row
        // feeds it in one call.
        QTest::addColumn<int>("piece");
        QTest::newRow("one byte at a time") << 1;
        QTest::newRow("seven bytes") << 7;
        QTest::newRow("all at once") << 4096;
    }

    void bytesInPieces() {
        QFETCH(int, piece);
        open();
        // The stream holds a CR LF line end, an empty line and a whitespace-only line. chopped(1)
        // drops the second call's own "\n" so a "\r\n" can replace it, and the last call keeps its
        // "\n". Only three answers must come out.
        const QByteArray stream = login("mobil", "Gizli şifre") + "\r\n\n \t \r\n" +
                                  call("ReverseString", QJsonArray{"İş"}, 1).chopped(1) + "\r\n" +
                                  call("EchoString", QJsonArray{"son"}, 2);
        for (qsizetype i = 0; i < stream.size(); i += piece)
            QVERIFY(m_session->feed(stream.mid(i, piece)));
        const QList<QJsonObject> a = m_sink.answers();
        QCOMPARE(a.size(), 3);
        QVERIFY(a[0].contains("result"));
        // Each of "İ" and "ş" is one UTF-16 unit, so reversing "İş" gives "şİ".
        QCOMPARE(a[1].value("result").toString(), QStringLiteral("şİ"));
        QCOMPARE(a[2].value("result").toString(), QStringLiteral("son"));
    }

    void tooLongLineClosesTheSession() {
        open(true, 300);
        send(login("mobil", "Gizli şifre"));
        // A line of exactly the limit is served.
        QByteArray fits = call("EchoString", QJsonArray{"x"});
        // Spaces go just before the final "}", where JSON allows them. With n bytes to begin with,
        // inserting 301 - n spaces makes 301 bytes: 300 of content plus the newline, exactly the
        // limit.
        fits.insert(fits.size() - 2, QByteArray(300 - fits.size() + 1, ' '));
        QCOMPARE(fits.size(), 301);
        QCOMPARE(loggedInCall(fits).value("result").toString(), QStringLiteral("x"));
        // One byte more is refused even before its end arrives.
        QVERIFY(!m_session->feed(QByteArray(301, 'x')));
        const QList<QJsonObject> a = m_sink.answers();
        QCOMPARE(a.size(), 1);
        QCOMPARE(errorCode(a[0]), int(protocol::LineTooLong));
        QCOMPARE(errorMessage(a[0]),
                 QStringLiteral("Line too long: more than 300 bytes; the connection is closed"));
        // No request was parsed, so the error answer carries a null id.
        QVERIFY(a[0].value("id").isNull());
        QCOMPARE(m_session->endReason(), QStringLiteral("a line longer than 300 bytes"));
    }

    // A line under way never holds more than the limit; a refused one, and one served, give
    // their memory back at once.
    void lineBuffer_data() {
        QTest::addColumn<int>("piece");
        QTest::newRow("one byte at a time") << 1;
        QTest::newRow("37 bytes") << 37;
        QTest::newRow("100 bytes") << 100;
        QTest::newRow("all at once") << 4096;
    }

    void lineBuffer() {
        QFETCH(int, piece);
        open(true, 300);
        send(login("mobil", "Gizli şifre"));
        QByteArray fits = call("EchoString", QJsonArray{"x"});
        // The same padding as in tooLongLineClosesTheSession gives 301 bytes: 300 of content plus
        // the newline.
        fits.insert(fits.size() - 2, QByteArray(301 - fits.size(), ' '));
        for (qsizetype i = 0; i < fits.size(); i += piece) {
            QVERIFY(m_session->feed(fits.mid(i, piece)));
            // Whatever the piece size, the buffer's capacity is checked after every piece and must
            // stay within 301 bytes.
            QVERIFY2(m_session->lineBufferCapacity() <= 301,
                     qPrintable(QString::number(m_session->lineBufferCapacity())));
        }
        QCOMPARE(m_sink.answers().size(), 1);
        // After the line is served, capacity drops to zero, so the buffer is freed and not just
        // emptied.
        QCOMPARE(m_session->lineBufferCapacity(), 0);

        const QByteArray tooLong(1000, 'x');
        bool goesOn = true;
        // Feeding stops as soon as feed returns false. With one-byte pieces that happens on the
        // 301st byte.
        for (qsizetype i = 0; i < tooLong.size() && goesOn; i += piece) {
            goesOn = m_session->feed(tooLong.mid(i, piece));
            QVERIFY2(m_session->lineBufferCapacity() <= 301,
                     qPrintable(QString::number(m_session->lineBufferCapacity())));
        }
        QVERIFY(!goesOn);
        QCOMPARE(errorCode(m_sink.answers().value(0)), int(protocol::LineTooLong));
        // The refused line's buffer is freed as well.
        QCOMPARE(m_session->lineBufferCapacity(), 0);
    }

    // The answer carries the id's text as sent, also where a double would change it.
    void idsComeBackAsSent_data() {
        QTest::addColumn<QByteArray>("id");
        for (const char* id :
             {"12345678901234567890", "1e400", "-0", "\"x\"", "2.50", "\"\\u0078\""})
            QTest::newRow(id) << QByteArray(id);
    }

    void idsComeBackAsSent() {
        QFETCH(QByteArray, id);
        open();
        send(login("mobil", "Gizli şifre"));
        const auto withId = [&](QByteArray line) { return line.replace("ID", id); };
        QVERIFY(m_session->feed(
            withId(call("EchoString", QJsonArray{"x"}, 1).replace("\"id\":1", "\"id\":ID") +
                   call("Nope", QJsonValue::Undefined, 1).replace("\"id\":1", "\"id\":ID"))));
        // The expected bytes are exact. Answer keys are in sorted order both for results and for
        // errors, with code before message inside the error.
        QCOMPARE(m_sink.written,
                 withId("{\"id\":ID,\"jsonrpc\":\"2.0\",\"result\":\"x\"}\n"
                        "{\"error\":{\"code\":-32601,\"message\":\"Method not found: "
                        "TServerMethods1.Nope\"},\"id\":ID,\"jsonrpc\":\"2.0\"}\n"));
    }

    // U+2028 and U+2029 are no line ends: they travel raw inside strings, both ways.
    void lineSeparatorsInsideText() {
        open();
        send(login("mobil", "Gizli şifre"));
        // U+2028 and U+2029 written as UTF-8 bytes, set between plain letters.
        const QString separators = QString::fromUtf8("a\xe2\x80\xa8"
                                                     "b\xe2\x80\xa9"
                                                     "c");
        QVERIFY(m_session->feed(call("EchoString", QJsonArray{separators})));
        QCOMPARE(m_sink.written,
                 "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"" + separators.toUtf8() + "\"}\n");
    }

    void peerGoneEndsTheSession() {
        open();
        QVERIFY(m_session->endReason().isEmpty());
        // From here on every write reports failure, though the bytes are still kept.
        m_sink.peerGone = true;
        // Writing the login answer fails, so feed returns false and the session records why.
        QVERIFY(!m_session->feed(login("mobil", "Gizli şifre")));
        QCOMPARE(m_session->endReason(),
                 QStringLiteral("the client went away while answers were being sent"));
    }
};

// Runs the test object without creating a QApplication.
QTEST_APPLESS_MAIN(TestMobileSession)
#include "test_mobile_session.moc"
