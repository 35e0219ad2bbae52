/*
 * Unit tests for finding the machine's external and internal IPv4 addresses and for IpWatcher. The
 * external lookup is run against OneShotServer, a raw-socket HTTP server on loopback with its own
 * thread. It answers one request with fixed bytes or holds the connection silent. The internal
 * cases pass host-entry and interface lists through the choice rules, then check this machine
 * against its own C library view. The watcher cases call check() directly, or let it run once
 * active, with a lambda supplying the address.
 */
#include "backup_service/core/address_discovery.h"
#include "backup_service/core/ip_watcher.h"

#include <QElapsedTimer>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A TCP socket bound to a free loopback port; the port is returned through port.
int boundLoopbackSocket(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The port was 0 at bind, so the kernel picked a free one, and getsockname reads back which.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// A one-shot HTTP server on loopback, on its own thread, because the lookup blocks its caller.
class OneShotServer {
public:
    // answer empty and silent: accept and never answer.
    explicit OneShotServer(QByteArray answer, bool silent = false) {
        m_fd = boundLoopbackSocket(m_port);
        ::listen(m_fd, 1);
        m_thread = std::thread([this, answer, silent] {
            // When accept fails, as when no client came before the destructor's shutdown, the
            // thread ends without answering.
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[4096];
            // Only the first read, up to 4096 bytes, is kept as the request; it holds the request
            // line the test checks.
            const ssize_t n = ::read(c, buf, sizeof buf);
            m_request = QByteArray(buf, n > 0 ? static_cast<int>(n) : 0);
            if (silent) {
                // Silent mode holds the connection open without answering, polling every 20 ms,
                // until the destructor sets m_stop; the client's own time limit is what ends its
                // wait.
                while (!m_stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else {
                // The answer is written once and the connection closed right after, which marks
                // the body's end when no Content-Length is sent.
                [[maybe_unused]] auto w = ::write(c, answer.constData(), answer.size());
            }
            ::close(c);
        });
    }
    ~OneShotServer() {
        // m_stop releases a silent thread and shutdown releases one still blocked in accept, both
        // before join so that join can return.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QByteArray request() const { return m_request; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    QByteArray m_request;
    std::thread m_thread;
};

QByteArray response(const QByteArray& status, const QByteArray& body, bool withLength) {
    // withLength false leaves the body's end to the connection closing, as the read-to-close row
    // needs.
    QByteArray r = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n";
    if (withLength)
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// "10.0.0.5 127.0.1.1" as addresses in host byte order.
addresses::AddressList addressList(const QString& text) {
    addresses::AddressList list;
    for (const QString& a : text.split(u' ', Qt::SkipEmptyParts))
        list.push_back(QHostAddress(a).toIPv4Address());
    return list;
}

// This machine's IPv4 addresses outside loopback, from the C library rather than from Qt.
QStringList addressesOutsideLoopback() {
    QStringList list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return list;
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        // Only IPv4 interfaces that are up and have an address count.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        const QHostAddress a(
            ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
        if (!a.isLoopback())
            list << a.toString();
    }
    ::freeifaddrs(all);
    return list;
}

// Bound and closed again: nothing listens there.
quint16 unusedPort() {
    quint16 port = 0;
    ::close(boundLoopbackSocket(port));
    return port;
}

} // namespace

class TestAddresses : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void externalAddress_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        // The rows fix the rules: an ip member, string or number, is the answer. Otherwise the
        // body is returned as it is, whatever the status, and an empty body or bytes that are not
        // an HTTP reply give an empty string.
        QTest::newRow("object with ip")
            << response("200 OK", R"({"ip":"203.0.113.9","city":"İzmir"})", true) << "203.0.113.9";
        QTest::newRow("read to close without length")
            << response("200 OK", R"({"ip": "198.51.100.4"})", false) << "198.51.100.4";
        QTest::newRow("numeric ip member") << response("200 OK", R"({"ip":42})", true) << "42";
        QTest::newRow("object without ip is the body")
            << response("200 OK", R"({"addr":"1.2.3.4"})", true) << R"({"addr":"1.2.3.4"})";
        QTest::newRow("error page is the body")
            << response("503 Service Unavailable", "<html>down</html>", true)
            << "<html>down</html>";
        QTest::newRow("empty body") << response("200 OK", "", true) << "";
        QTest::newRow("not HTTP at all") << QByteArray("garbage") << "";
    }

    void externalAddress() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        OneShotServer server(answer);
        QCOMPARE(addresses::ExternalAddressText(server.url()), expected);
        // The request must start with a GET of /json on an HTTP/1.0 request line.
        QVERIFY(server.request().startsWith("GET /json HTTP/1.0\r\n"));
    }

    void nothingListening() {
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(unusedPort());
        QCOMPARE(addresses::ExternalAddressText(url), QString());
    }

    void serverThatNeverAnswersTimesOut() {
        OneShotServer server({}, true);
        QElapsedTimer t;
        t.start();
        // The second argument bounds the wait; the whole call must finish within 5 seconds
        // although the server never answers.
        QCOMPARE(addresses::ExternalAddressText(server.url(), 800), QString());
        QVERIFY2(t.elapsed() < 5000, "the lookup did not give up");
    }

    void unusableServiceSetting_data() {
        QTest::addColumn<QString>("service");
        // A setting that is empty, uses https or names no host gives an empty answer.
        QTest::newRow("empty") << "";
        QTest::newRow("https") << "https://ipinfo.io";
        QTest::newRow("no host") << "http://";
    }

    void unusableServiceSetting() {
        QFETCH(QString, service);
        QCOMPARE(addresses::ExternalAddressText(service, 500), QString());
    }

    void internalAddressText_data() {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("text");
        // The value is in host byte order and prints most significant byte first, so 0x0A010203
        // reads 10.1.2.3.
        QTest::newRow("no leading zeros") << quint32(0x0A010203) << "10.1.2.3";
        QTest::newRow("lookup failure value") << quint32(0x07000001) << "7.0.0.1";
        QTest::newRow("high bytes") << quint32(0xC0A8FFFE) << "192.168.255.254";
    }

    void internalAddressText() {
        QFETCH(quint32, value);
        QFETCH(QString, text);
        QCOMPARE(addresses::InternalAddressText(value), text);
    }

    void internalAddressChoice_data() {
        QTest::addColumn<bool>("lookupFails");
        QTest::addColumn<QString>("hostEntry");
        QTest::addColumn<QString>("interfaces");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lookup fails") << true << ""
                                      << "192.168.1.20"
                                      << "7.0.0.1";
        QTest::newRow("entry without addresses") << false << ""
                                                 << "192.168.1.20"
                                                 << "7.0.0.1";
        QTest::newRow("first address of the entry") << false << "10.0.0.5 192.168.1.20"
                                                    << "192.168.1.20 10.0.0.5"
                                                    << "10.0.0.5";
        QTest::newRow("entry with loopback first keeps it") << false << "127.0.0.1 192.168.1.20"
                                                            << "192.168.1.20"
                                                            << "127.0.0.1";
        QTest::newRow("loopback-only entry: first interface outside loopback")
            << false << "127.0.1.1"
            << "127.0.0.1 192.168.1.20 10.0.0.7"
            << "192.168.1.20";
        QTest::newRow("loopback-only entry, loopback-only interfaces")
            << false << "127.0.1.1 127.0.0.1"
            << "127.0.0.1"
            << "127.0.1.1";
        QTest::newRow("loopback-only entry, no interfaces") << false << "127.0.1.1"
                                                            << ""
                                                            << "127.0.1.1";
    }

    void internalAddressChoice() {
        QFETCH(bool, lookupFails);
        QFETCH(QString, hostEntry);
        QFETCH(QString, interfaces);
        QFETCH(QString, expected);
        // A failed lookup is passed as nullopt, which differs from a lookup that found an entry
        // with no addresses.
        const auto entry = lookupFails
                               ? std::nullopt
                               : std::optional<addresses::AddressList>(addressList(hostEntry));
        QCOMPARE(addresses::InternalAddressText(
                     addresses::InternalAddressValue(entry, addressList(interfaces))),
                 expected);
    }

    // This machine's own host entry and interfaces: on a host whose name maps to loopback alone
    // (Debian's 127.0.1.1) an interface address shows when the machine has one.
    void internalAddressOfThisMachine() {
        const QString text = addresses::InternalAddressText();
        // Whatever the machine, the answer must be an IPv4 address in text form.
        QVERIFY(QHostAddress(text).protocol() == QAbstractSocket::IPv4Protocol);
        const auto entry = addresses::hostEntryAddresses();
        if (!entry) {
            QCOMPARE(text, QStringLiteral("7.0.0.1"));
            return;
        }
        const QHostAddress first(entry->front());
        const bool loopbackOnly = std::all_of(
            entry->begin(), entry->end(), [](quint32 a) { return QHostAddress(a).isLoopback(); });
        const QStringList outside = addressesOutsideLoopback();
        // The same rule as the table rows, applied to this machine's real lists; interfaces come
        // from getifaddrs rather than the code under test, and only membership is checked, not
        // which interface came first.
        if (loopbackOnly && !outside.isEmpty())
            QVERIFY2(outside.contains(text), qPrintable(text + " not in " + outside.join(u' ')));
        else
            QCOMPARE(text, first.toString());
    }

    void watcher_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("online");
        // An empty address and loopback, IPv4 or IPv6, count as offline; any other address counts
        // as online.
        QTest::newRow("LAN address") << "192.168.1.20" << true;
        QTest::newRow("no adapter") << "" << false;
        QTest::newRow("loopback v4") << "127.0.0.1" << false;
        QTest::newRow("loopback v6") << "::1" << false;
    }

    void watcher() {
        QFETCH(QString, address);
        QFETCH(bool, online);
        IpWatcher watch([&] { return address; });
        // Nothing has been checked before setActive, so the watcher starts offline.
        QVERIFY(!watch.IsOnline());
        watch.setActive(true);
        // QTRY re-checks for up to 2000 ms while processing events, which lets the active
        // watcher's own checks run.
        QTRY_COMPARE_WITH_TIMEOUT(watch.CurrentIP(), address, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(watch.IsOnline(), online, 2000);
    }

    void watcherKeepsStateWhenCheckFails() {
        bool fail = false;
        IpWatcher watch([&]() -> QString {
            if (fail)
                throw std::runtime_error("no adapters list");
            return QStringLiteral("10.0.0.5");
        });
        // The first check runs while the lambda still returns an address, so the watcher is online
        // before the failure is switched on.
        watch.check();
        QVERIFY(watch.IsOnline());
        fail = true;
        // A throwing address function leaves both the last address and the online state as they
        // were.
        watch.check();
        QVERIFY(watch.IsOnline());
        QCOMPARE(watch.CurrentIP(), QStringLiteral("10.0.0.5"));
    }

    void watcherGoesOffline() {
        QString address = QStringLiteral("10.0.0.5");
        IpWatcher watch([&] { return address; });
        watch.check();
        QVERIFY(watch.IsOnline());
        // An empty address after an online one turns the watcher offline on the next check.
        address.clear();
        watch.check();
        QVERIFY(!watch.IsOnline());
    }
};

QTEST_GUILESS_MAIN(TestAddresses)
#include "test_addresses.moc"
