// EchoString round trips over N sessions, one request in flight per session, with Qt's sockets:
// plain TCP, or TLS with the server's certificate pinned, so both ways pay the same client.
//   tls_bench PORT SESSIONS SECONDS USER PASSWORD [PIN]
// Prints "SESSIONS ROUND_TRIPS_PER_SECOND SETUP_MS": SETUP_MS is the median time from connect to
// the login's answer (TCP connect, TLS handshake, login).
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Every round trip sends these same bytes, and the fixed id is enough because each session has
// only one request in flight at a time.
const QByteArray kRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods1.EchoString","params":["Merhaba dünya"]})"
    "\n";

// State for one session: it owns its socket, its timer starts just before connecting, and loggedIn
// turns true once the first line (the login answer) has come.
struct Client {
    std::unique_ptr<QSslSocket> socket;
    QElapsedTimer started;
    bool loggedIn = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: tls_bench PORT SESSIONS SECONDS USER PASSWORD [PIN]\n");
        return 2;
    }
    const quint16 port = quint16(QByteArray(argv[1]).toUInt());
    const int sessions = QByteArray(argv[2]).toInt();
    const double seconds = QByteArray(argv[3]).toDouble();
    const QByteArray login = R"({"jsonrpc":"2.0","id":0,"method":"Login","params":[")" +
                             QByteArray(argv[4]) + R"(",")" + QByteArray(argv[5]) + "\"]}\n";
    const QByteArray pin =
        argc == 7 ? QByteArray::fromHex(QByteArray(argv[6]).replace(':', "")) : QByteArray();

    // The vector is sized once and never grows, because the handlers below keep pointers to its
    // elements (self) and its sockets.
    std::vector<Client> clients(static_cast<size_t>(sessions));
    std::vector<qint64> setupNs;
    long answered = 0;
    int ready = 0;
    bool measuring = false;
    QElapsedTimer clock;

    const auto fail = [](const QString& why) {
        std::fprintf(stderr, "tls_bench: %s\n", qPrintable(why));
        std::exit(1);
    };
    // Runs once, when the last login answer arrives. It starts the clock, puts the first echo on
    // every socket and has the event loop quit after SECONDS.
    const auto startMeasuring = [&] {
        measuring = true;
        clock.start();
        for (Client& c : clients)
            c.socket->write(kRequest);
        QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    };

    for (Client& c : clients) {
        c.socket = std::make_unique<QSslSocket>();
        QSslSocket* s = c.socket.get();
        Client* self = &c;
        // Any socket error other than a failed TLS handshake ends the program.
        QObject::connect(s, &QSslSocket::errorOccurred, &app, [s, fail] {
            if (s->error() != QAbstractSocket::SslHandshakeFailedError)
                fail(s->errorString());
        });
        // Only whole lines are taken; a partial line stays buffered in the socket until its
        // newline comes. After login, each answer is counted and the next request is written at
        // once, which keeps one request in flight.
        QObject::connect(s, &QSslSocket::readyRead, &app, [&, s, self] {
            while (s->canReadLine()) {
                const QByteArray line = s->readLine();
                if (!self->loggedIn) {
                    if (!line.contains("\"result\""))
                        fail(QStringLiteral("login failed: ") + QString::fromUtf8(line));
                    self->loggedIn = true;
                    setupNs.push_back(self->started.nsecsElapsed());
                    // With 3 sessions, the third login answer, from whichever socket, starts the
                    // measurement.
                    if (++ready == sessions)
                        startMeasuring();
                    continue;
                }
                if (measuring) {
                    ++answered;
                    s->write(kRequest);
                }
            }
        });
        c.started.start();
        if (pin.isEmpty()) {
            QObject::connect(s, &QSslSocket::connected, &app, [s, &login] { s->write(login); });
            s->connectToHost(QStringLiteral("127.0.0.1"), port);
        } else {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // The peer's certificate is asked for but not checked against any authority. The check
            // is the SHA-256 pin in the encrypted handler: "AB:CD" becomes the bytes 0xAB 0xCD
            // once the colons are removed.
            tls.setPeerVerifyMode(QSslSocket::QueryPeer);
            s->setSslConfiguration(tls);
            QObject::connect(s, &QSslSocket::encrypted, &app, [s, &login, &pin, fail] {
                if (s->peerCertificate().digest(QCryptographicHash::Sha256) != pin)
                    fail(QStringLiteral("the certificate does not match the pin"));
                s->write(login);
            });
            s->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        }
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    QCoreApplication::exec();
    // Measured after the loop quits, so elapsed covers the whole time from startMeasuring.
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    std::sort(setupNs.begin(), setupNs.end());
    // The median is taken at index size/2 of the sorted times: with 4 sessions that is index 2,
    // the upper of the two middle values.
    std::printf("%d %.0f %.2f\n", sessions, double(answered) / elapsed,
                double(setupNs[setupNs.size() / 2]) / 1e6);
    return 0;
}
