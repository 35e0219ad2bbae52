// The transport around the sessions: TLS on the same port with the client's certificate checks,
// the idle and session limits, and the operations log; real sockets, the Server class and qdmobil.
#include "mobile_server/core/operations_log.h"
#include "mobile_server/core/protocol/json_rpc.h"
#include "mobile_server/core/server.h"
#include "mobile_server/core/tls_credentials.h"
#include "support/fixed_clock.h"
#include "support/mobile_client_tool.h"
#include "support/mobile_fake_provider.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kUser = QStringLiteral("mobil");
const QString kPassword = QStringLiteral("Gizli Şifre 1");

QString fixture(const char* name) {
    return QStringLiteral(QD_SOURCE_DIR "/tests/fixtures/tls/") + QLatin1String(name);
}

QSslCertificate certificateOf(const char* name) {
    return QSslCertificate::fromPath(fixture(name)).value(0);
}

QByteArray line(int id, const QString& method, const QJsonArray& params) {
    return QJsonDocument(
               QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

int errorCode(const QByteArray& answer) {
    return QJsonDocument::fromJson(answer).object().value("error").toObject().value("code").toInt();
}

struct Setup {
    bool tls = true;
    const char* certificate = "server.pem";
    const char* key = "server.key";
    int idleMs = 0;
    int maxSessions = 0;
};

} // namespace

class TestMobileTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    FixedClock m_clock;
    std::mutex m_mutex;
    QStringList m_errorLines;
    std::unique_ptr<OperationsLog> m_log;
    ProviderLog m_providers;
    std::unique_ptr<Server> m_server;

    void startServer(const Setup& setup) {
        m_server.reset();
        ServerOptions options;
        options.port = 0;
        options.session.login.emplace(kUser, kPassword);
        options.session.maxLineBytes = 4096;
        if (setup.tls)
            options.tls = serverTlsConfiguration(fixture(setup.certificate), fixture(setup.key));
        options.idleTimeoutMs = setup.idleMs;
        options.maxSessions = setup.maxSessions;
        options.log = m_log.get();
        m_server = std::make_unique<Server>(std::move(options), [this] {
            return std::make_unique<TServerMethods1>(
                DatabaseTarget{QStringLiteral("localhost"), QStringLiteral("/db/2013.VRM")},
                fakeProviders(m_providers));
        });
        writeSettings({});
    }

    void writeSettings(const QByteArray& more) {
        QFile ini(m_dir->filePath(QStringLiteral("qdayarlar.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[MOBIL]\nPORT=%1\nKULLANICI=%2\nSIFRE=%3\n")
                      .arg(m_server->port())
                      .arg(kUser, kPassword)
                      .toUtf8() +
                  more);
    }

    ToolRun tool(const QStringList& args) { return runQdmobil(args, {}, m_dir->path()); }

    // The lines of Mobil_Log.txt without their timestamps; each must end in CR LF.
    QStringList logEvents() {
        QFile f(m_dir->filePath(QLatin1String(OperationsLog::kFileName)));
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("(no log file)")};
        const QString text = QString::fromUtf8(f.readAll());
        QStringList events;
        for (const QString& l : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            events << (l.contains(u'\n') ? QStringLiteral("(a bare LF)") : l.section(u' ', 2));
        return events;
    }

    // A client socket that has finished its handshake (with TLS) or its connect.
    std::unique_ptr<QSslSocket> connectClient(bool tls) {
        auto socket = std::make_unique<QSslSocket>();
        if (tls) {
            QSslConfiguration c = QSslConfiguration::defaultConfiguration();
            c.setCaCertificates({certificateOf("ca.pem")});
            socket->setSslConfiguration(c);
            socket->connectToHostEncrypted(QStringLiteral("localhost"), m_server->port());
            if (!socket->waitForEncrypted(10000))
                return nullptr;
        } else {
            socket->connectToHost(QHostAddress::LocalHost, m_server->port());
            if (!socket->waitForConnected(10000))
                return nullptr;
        }
        return socket;
    }

    static QByteArray ask(QSslSocket& socket, const QByteArray& request) {
        socket.write(request);
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(10000))
                return "(no answer)";
        return socket.readLine();
    }

    static bool closedByServer(QSslSocket& socket) {
        return socket.state() == QAbstractSocket::UnconnectedState ||
               socket.waitForDisconnected(10000);
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_errorLines.clear();
        m_log = std::make_unique<OperationsLog>(m_dir->path(), m_clock, [this](const QString& l) {
            std::lock_guard lock(m_mutex);
            m_errorLines << l;
        });
    }
    void cleanup() {
        m_server.reset();
        m_log.reset();
    }

    void clientChecksTheCertificate_data() {
        QTest::addColumn<QStringList>("trust");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");

        const QByteArray right = certificateOf("server.pem").digest(QCryptographicHash::Sha256);
        const QByteArray wrong = certificateOf("selfsigned.pem").digest(QCryptographicHash::Sha256);
        const QString ca = fixture("ca.pem");
        QTest::newRow("CA") << QStringList{"--ca", ca} << 0 << QString();
        QTest::newRow("pin with colons")
            << QStringList{"--pin", right.toHex(':').toUpper()} << 0 << QString();
        QTest::newRow("pin in lower case") << QStringList{"--pin", right.toHex()} << 0 << QString();
        QTest::newRow("CA and pin")
            << QStringList{"--ca", ca, "--pin", right.toHex()} << 0 << QString();
        QTest::newRow("another CA")
            << QStringList{"--ca", fixture("selfsigned.pem")} << 3
            << "qdmobil: TLS handshake with localhost port %1 failed: The issuer certificate of "
               "a locally looked up certificate could not be found";
        QTest::newRow("host name not in the certificate")
            << QStringList{"--host", "127.0.0.2", "--ca", ca} << 3
            << "qdmobil: TLS handshake with 127.0.0.2 port %1 failed: The host name did not "
               "match any of the valid hosts for this certificate";
        QTest::newRow("wrong pin")
            << QStringList{"--pin", wrong.toHex()} << 3
            << "qdmobil: the certificate of localhost does not match --pin: its SHA-256 "
               "fingerprint is " +
                   QString::fromLatin1(right.toHex(':').toUpper()) + "; nothing was sent";
        QTest::newRow("CA right, pin wrong")
            << QStringList{"--ca", ca, "--pin", wrong.toHex()} << 3
            << "qdmobil: the certificate of localhost does not match --pin";
    }

    // A session with a trusted server works; one with a server that fails the check never gets
    // a request, the login included.
    void clientChecksTheCertificate() {
        QFETCH(QStringList, trust);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        startServer({});
        const ToolRun run = tool(trust + QStringList{"call", "EchoString", "şifreli"});
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 0) {
            QCOMPARE(run.out, QByteArray("şifreli\n"));
        } else {
            QVERIFY2(QString::fromLocal8Bit(run.err).startsWith(
                         error.contains(u'%') ? error.arg(m_server->port()) : error),
                     run.err.constData());
            QVERIFY(run.out.isEmpty());
        }
        QTRY_COMPARE(m_server->openSessions(), 0);
        const QStringList events = logEvents();
        QVERIFY2(!events.isEmpty(), "nothing logged");
        if (exitCode == 0) {
            QCOMPARE(events.size(), 2);
            QVERIFY2(QRegularExpression(R"(^session 1 opened: 127\.0\.0\.1:\d+, TLS 1\.[23]$)")
                         .match(events[0])
                         .hasMatch(),
                     qPrintable(events[0]));
            QVERIFY2(QRegularExpression(R"(^session 1 closed: 127\.0\.0\.1:\d+, user mobil, )"
                                        R"(0\.0 s, 2 requests, closed by the client$)")
                         .match(events[1])
                         .hasMatch(),
                     qPrintable(events[1]));
        } else {
            for (const QString& e : events)
                QVERIFY2(e.contains("TLS handshake failed") || e.contains("opened") ||
                             e.endsWith(", no login, 0.0 s, 0 requests, closed by the client"),
                         qPrintable(e));
        }
    }

    // A plain client on a TLS server gets one line that says why, then the end of the connection.
    void plainClientOnTlsServer() {
        startServer({});
        const ToolRun run = tool({"call", "EchoString", "x"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err,
                 QByteArray("qdmobil: TLS required: this server takes TLS connections only (a TLS "
                            "1.2 or later handshake first); the connection is closed (-32006)\n"));
        const auto socket = connectClient(false);
        QVERIFY(socket);
        QCOMPARE(errorCode(ask(*socket, line(1, "Login", {kUser, kPassword}))),
                 int(protocol::TlsRequired));
        QVERIFY(closedByServer(*socket));
        QVERIFY(socket->readAll().isEmpty());
        QTRY_COMPARE(logEvents().size(), 2);
        const QStringList events = logEvents();
        for (const QString& e : events)
            QVERIFY2(QRegularExpression(R"(^connection refused: 127\.0\.0\.1:\d+, plain text on )"
                                        R"(the TLS port$)")
                         .match(e)
                         .hasMatch(),
                     qPrintable(e));
    }

    // A TLS client on a plain server is closed at once instead of waiting for its handshake.
    void tlsClientOnPlainServer() {
        startServer({.tls = false});
        const ToolRun run =
            tool({"--ca", fixture("ca.pem"), "--timeout", "60000", "call", "EchoString", "x"});
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.startsWith(
                     QStringLiteral("qdmobil: TLS handshake with localhost port %1 failed: ")
                         .arg(m_server->port())
                         .toUtf8()),
                 run.err.constData());
        QTRY_COMPARE(logEvents().size(), 2);
        QVERIFY2(logEvents()[1].endsWith(", no login, 0.0 s, 0 requests, a TLS handshake, but "
                                         "the server has no certificate (SERTIFIKA)"),
                 qPrintable(logEvents()[1]));
    }

    void certificateFromTheSettings_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("self-signed, as scripts/demo makes") << "selfsigned";
        QTest::newRow("signed by a CA") << "server";
    }

    // In the store folder the client pins the certificate named by SERTIFIKA, relative to the
    // folder.
    void certificateFromTheSettings() {
        QFETCH(QString, name);
        const QByteArray pem = (name + ".pem").toLatin1();
        const QByteArray key = (name + ".key").toLatin1();
        startServer({.certificate = pem.constData(), .key = key.constData()});
        QVERIFY(QFile::copy(fixture(pem.constData()), m_dir->filePath("sunucu.pem")));
        writeSettings("SERTIFIKA=sunucu.pem\n");
        const ToolRun run = tool({"call", "ReverseString", "Çiçek"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("keçiÇ\n"));
    }

    void idleSessionsAreClosed_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }

    // A client that stalls in the middle of a line holds only its own session, until the idle
    // limit closes it with a line that says why.
    void idleSessionsAreClosed() {
        QFETCH(bool, tls);
        startServer({.tls = tls, .idleMs = 1000});
        const auto stalled = connectClient(tls);
        QVERIFY(stalled);
        QCOMPARE(errorCode(ask(*stalled, line(1, "Login", {kUser, kPassword}))), 0);
        stalled->write(line(2, "TServerMethods1.EchoString", {"yarım"}).left(30));

        const QStringList trust = tls ? QStringList{"--ca", fixture("ca.pem")} : QStringList{};
        const ToolRun other = tool(trust + QStringList{"call", "EchoString", "etkilenmedi"});
        QCOMPARE(other.out, QByteArray("etkilenmedi\n"));

        while (!stalled->canReadLine())
            QVERIFY(stalled->waitForReadyRead(10000));
        const QByteArray notice = stalled->readLine();
        QCOMPARE(errorCode(notice), int(protocol::IdleTooLong));
        QVERIFY2(notice.contains("Idle too long: nothing received for 1.0 s (BOSTA_SURE); the "
                                 "connection is closed"),
                 notice.constData());
        QVERIFY(closedByServer(*stalled));
        QTRY_COMPARE(m_server->openSessions(), 0);
        QVERIFY2(logEvents().contains(QRegularExpression(
                     R"(^session \d closed: 127\.0\.0\.1:\d+, user mobil, 0\.0 s, 1 requests, )"
                     R"(idle for 1\.0 s$)")),
                 qPrintable(logEvents().join(u'\n')));
    }

    void sessionLimit_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }

    // Past EN_FAZLA_OTURUM a client gets a line that says so; a flood of connections that never
    // speak is turned away while the open sessions go on; a closed session frees its place.
    void sessionLimit() {
        QFETCH(bool, tls);
        startServer({.tls = tls, .maxSessions = 2});
        const auto first = connectClient(tls);
        const auto second = connectClient(tls);
        QVERIFY(first && second);
        QCOMPARE(errorCode(ask(*first, line(1, "Login", {kUser, kPassword}))), 0);
        QCOMPARE(errorCode(ask(*second, line(1, "Login", {kUser, kPassword}))), 0);
        QCOMPARE(m_server->openSessions(), 2);

        const QStringList trust = tls ? QStringList{"--ca", fixture("ca.pem")} : QStringList{};
        const ToolRun refused = tool(trust + QStringList{"call", "EchoString", "x"});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.err, QByteArray("qdmobil: Too many sessions: the server serves at most "
                                         "2 at a time (EN_FAZLA_OTURUM); the connection is "
                                         "closed, try again later (-32007)\n"));

        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 40; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->connectToHost(QHostAddress::LocalHost, m_server->port());
            QVERIFY(flood.back()->waitForConnected(10000));
        }
        QCOMPARE(ask(*first, line(2, "TServerMethods1.EchoString", {"hâlâ"})),
                 QByteArray(R"({"id":2,"jsonrpc":"2.0","result":"hâlâ"})"
                            "\n"));
        // Plain: each gets the refusal line; TLS: no handshake comes, so each is dropped.
        for (const auto& s : flood) {
            QVERIFY(s->state() == QAbstractSocket::UnconnectedState ||
                    s->waitForDisconnected(10000));
            if (!tls)
                QCOMPARE(errorCode(s->readAll()), int(protocol::TooManySessions));
        }
        QCOMPARE(m_server->openSessions(), 2);

        second->disconnectFromHost();
        QTRY_COMPARE(m_server->openSessions(), 1);
        const ToolRun admitted = tool(trust + QStringList{"call", "EchoString", "sıra geldi"});
        QCOMPARE(admitted.out, QByteArray("sıra geldi\n"));
    }

    // Each session leaves an opened and a closed line, on standard error and appended to the
    // file with CR LF; neither a password nor SQL nor its values ever reach them.
    void operationsLogHasNoSecrets() {
        {
            QFile old(m_dir->filePath(QLatin1String(OperationsLog::kFileName)));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("13.12.2026 08:00:00 eski satır\r\n");
        }
        startServer({});
        const QStringList trust{"--ca", fixture("ca.pem")};
        QFile wrong(m_dir->filePath("yanlis"));
        QVERIFY(wrong.open(QIODevice::WriteOnly));
        wrong.write("YanlisParola99\n");
        wrong.close();
        QCOMPARE(tool(trust +
                      QStringList{"--password-file", wrong.fileName(), "call", "EchoString", "x"})
                     .exitCode,
                 1);
        const ToolRun fetch =
            tool(trust + QStringList{"--json", "fetch", "DataSetProvider5", "--sql",
                                     "SELECT * FROM STOK WHERE KOD = :KOD", "--param",
                                     "KOD=GizliKod42"});
        QCOMPARE(fetch.exitCode, 0);
        QTRY_COMPARE(logEvents().size(), 5);

        const QStringList events = logEvents();
        QCOMPARE(events[0], QStringLiteral("eski satır"));
        QVERIFY(events[2].endsWith(", no login, 0.0 s, 1 requests, closed by the client"));
        QVERIFY(events[4].endsWith(", user mobil, 0.0 s, 2 requests, closed by the client"));
        std::lock_guard lock(m_mutex);
        QCOMPARE(m_errorLines.size(), 4);
        for (int i = 0; i < 4; ++i)
            QVERIFY(m_errorLines[i].endsWith(events[i + 1]));
        const QString all = events.join(u'\n');
        for (const QString& secret : {kPassword, QStringLiteral("YanlisParola99"),
                                      QStringLiteral("GizliKod42"), QStringLiteral("SELECT")})
            QVERIFY2(!all.contains(secret), qPrintable(secret));
    }
};

QTEST_GUILESS_MAIN(TestMobileTransport)
#include "test_mobile_transport.moc"
