#include "mobile_server/core/server.h"

#include "mobile_server/core/connection.h"
#include "mobile_server/core/operations_log.h"
#include "mobile_server/core/protocol/json_rpc.h"

#include <QHostAddress>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void cannotListen(quint16 port, int error) {
    throw ServerStartError(QStringLiteral("Could not listen on TCP port %1: %2")
                               .arg(port)
                               .arg(systemError(error))
                               .toStdString());
}

void setOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// One socket for both families where the system has IPv6 (IPv4 clients arrive as mapped
// addresses), a plain IPv4 socket where it has not.
UniqueFd openListener(quint16 port, bool& ipv6) {
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ipv6 = bool(fd);
    if (!ipv6) {
        if (errno != EAFNOSUPPORT)
            cannotListen(port, errno);
        fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd)
            cannotListen(port, errno);
    }
    // A restarted server gets its port back while old connections still linger in TIME_WAIT.
    setOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1);
    int bound;
    if (ipv6) {
        setOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
        cannotListen(port, errno);
    return fd;
}

quint16 portOf(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

quint16 boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return portOf(address);
}

QString peerText(const sockaddr_storage& address) {
    const QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    bool ipv4 = false;
    const quint32 v4 = host.toIPv4Address(&ipv4);
    const quint16 port = portOf(address);
    return ipv4 ? QStringLiteral("%1:%2").arg(QHostAddress(v4).toString()).arg(port)
                : QStringLiteral("[%1]:%2").arg(host.toString()).arg(port);
}

QString seconds(qint64 ms) {
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

// A TLS client must finish its handshake within this, or within the idle limit when shorter.
constexpr int kHandshakeMs = 30000;
// A refused client gets this long for the handshake that carries its refusal line.
constexpr int kRefusalHandshakeMs = 2000;

} // namespace

Server::Server(ServerOptions options, Session::ModuleFactory makeModule)
    : m_options(std::move(options)), m_makeModule(std::move(makeModule)),
      m_workers(m_options.idleThreads) {
    m_listener = openListener(m_options.port, m_ipv6);
    m_port = boundPort(m_listener.get());
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        cannotListen(m_port, errno);
    m_wakeRead = UniqueFd(pipe[0]);
    m_wakeWrite = UniqueFd(pipe[1]);
    if (m_options.beforeAccepting)
        m_options.beforeAccepting();
    m_acceptor = std::thread(&Server::acceptLoop, this);
}

Server::~Server() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Ends every session: a blocked read or write of its thread returns at once.
        for (const int fd : m_connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    const char stop = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite.get(), &stop, 1);
    m_acceptor.join();
    // m_workers, destroyed first of the members, waits for the sessions' threads.
}

void Server::acceptLoop() {
    std::array<pollfd, 2> watched{pollfd{m_listener.get(), POLLIN, 0},
                                  pollfd{m_wakeRead.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            return;
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents == 0)
            continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, say: give the sessions a moment to end instead of spinning.
            if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
                ::poll(&watched[1], 1, 100);
            continue;
        }
        setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, std::max(1, m_options.keepAliveIdleMs / 1000));
        setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL,
                  std::max(1, m_options.keepAliveIntervalMs / 1000));
        // Answers are single writes; small ones must not wait for the previous one's ACK.
        setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        if (m_options.idleTimeoutMs > 0) {
            // A client that takes no answer for the idle time is gone as well.
            const timeval limit{m_options.idleTimeoutMs / 1000,
                                (m_options.idleTimeoutMs % 1000) * 1000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
        const QString peer = peerText(address);
        // Counted here, before the next accept, so that a burst cannot slip past the limit.
        if (m_options.maxSessions > 0 && m_sessions.load() >= m_options.maxSessions) {
            m_workers.run([this, fd, peer] { refuse(UniqueFd(fd), peer); });
            continue;
        }
        ++m_sessions;
        m_workers.run([this, fd, peer] { serve(UniqueFd(fd), peer); });
    }
}

bool Server::track(int fd) {
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return false;
    m_connections.insert(fd);
    return true;
}

void Server::untrack(int fd) {
    std::lock_guard lock(m_mutex);
    m_connections.erase(fd);
}

bool Server::stopping() {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void Server::note(const QString& event) const {
    if (m_options.log)
        m_options.log->write(event);
}

std::unique_ptr<Connection> Server::open(int fd, const QString& peer, int handshakeMs) {
    if (!m_options.tls)
        return std::make_unique<PlainConnection>(fd);
    bool timedOut = false;
    const std::optional<char> first = peekFirstByte(fd, handshakeMs, timedOut);
    if (!first) {
        note(timedOut ? QStringLiteral("connection dropped: %1, no TLS handshake within %2")
                            .arg(peer, seconds(handshakeMs))
                      : QStringLiteral("connection dropped: %1, closed before a TLS handshake")
                            .arg(peer));
        return nullptr;
    }
    if (*first != kTlsHandshakeByte) {
        note(QStringLiteral("connection refused: %1, plain text on the TLS port").arg(peer));
        PlainConnection plain(fd);
        plain.write(protocol::encodeError(
            protocol::kNullId, protocol::TlsRequired,
            QStringLiteral("TLS required: this server takes TLS connections only (a TLS 1.2 or "
                           "later handshake first); the connection is closed")));
        plain.closeAfterLastAnswer();
        return nullptr;
    }
    QString error;
    auto tls =
        TlsConnection::accept(fd, *m_options.tls, handshakeMs,
                              m_options.idleTimeoutMs > 0 ? m_options.idleTimeoutMs : -1, error);
    if (!tls)
        note(QStringLiteral("connection refused: %1, TLS handshake failed: %2").arg(peer, error));
    return tls;
}

void Server::refuse(UniqueFd socket, const QString& peer) {
    const int fd = socket.get();
    if (!track(fd))
        return;
    if (const auto connection = open(fd, peer, kRefusalHandshakeMs)) {
        note(QStringLiteral("connection refused: %1, %2 sessions open (EN_FAZLA_OTURUM)")
                 .arg(peer)
                 .arg(m_options.maxSessions));
        connection->write(protocol::encodeError(
            protocol::kNullId, protocol::TooManySessions,
            QStringLiteral("Too many sessions: the server serves at most %1 at a time "
                           "(EN_FAZLA_OTURUM); the connection is closed, try again later")
                .arg(m_options.maxSessions)));
        connection->closeAfterLastAnswer();
    }
    untrack(fd);
}

void Server::serve(UniqueFd socket, const QString& peer) {
    const int fd = socket.get();
    if (track(fd)) {
        const int handshakeMs = m_options.idleTimeoutMs > 0
                                    ? std::min(kHandshakeMs, m_options.idleTimeoutMs)
                                    : kHandshakeMs;
        if (const auto connection = open(fd, peer, handshakeMs))
            runSession(*connection, peer);
        // The descriptor leaves the set before it is closed, so a stop never shuts a reused
        // number.
        untrack(fd);
    }
    --m_sessions;
}

void Server::runSession(Connection& connection, const QString& peer) {
    const int number = ++m_sessionNumbers;
    const QDateTime opened = m_options.log ? m_options.log->now() : QDateTime();
    note(QStringLiteral("session %1 opened: %2, %3").arg(number).arg(peer, connection.kind()));
    std::array<char, 65536> buffer;
    bool moduleMade = false;
    QString user;
    int requests = 0;
    QString end;
    {
        Session session(
            m_options.session,
            [this, &moduleMade] {
                auto module = m_makeModule();
                moduleMade = true;
                ++m_modulesCreated;
                ++m_liveModules;
                return module;
            },
            connection);
        const int idleMs = m_options.idleTimeoutMs > 0 ? m_options.idleTimeoutMs : -1;
        bool first = true;
        for (;;) {
            const Connection::Received got = connection.read(buffer.data(), buffer.size(), idleMs);
            if (got.status == Connection::Status::Closed) {
                end = stopping() ? QStringLiteral("the server stopped")
                                 : QStringLiteral("closed by the client");
                break;
            }
            if (got.status == Connection::Status::Idle) {
                connection.write(protocol::encodeError(
                    protocol::kNullId, protocol::IdleTooLong,
                    QStringLiteral("Idle too long: nothing received for %1 (BOSTA_SURE); the "
                                   "connection is closed")
                        .arg(seconds(idleMs))));
                connection.closeAfterLastAnswer();
                end = QStringLiteral("idle for %1").arg(seconds(idleMs));
                break;
            }
            // A TLS client on a server without a certificate: it waits for a handshake answer
            // that never comes, so it is closed at once.
            if (first && !m_options.tls && buffer[0] == kTlsHandshakeByte) {
                end = QStringLiteral("a TLS handshake, but the server has no certificate "
                                     "(SERTIFIKA)");
                break;
            }
            first = false;
            if (!session.feed(QByteArrayView(buffer.data(), got.size))) {
                connection.closeAfterLastAnswer();
                end = session.endReason();
                break;
            }
        }
        user = session.user();
        requests = session.requests();
    }
    if (moduleMade)
        --m_liveModules;
    const qint64 ms = m_options.log ? opened.msecsTo(m_options.log->now()) : 0;
    note(QStringLiteral("session %1 closed: %2, %3, %4, %5 requests, %6")
             .arg(number)
             .arg(peer,
                  user.isEmpty() ? QStringLiteral("no login") : QStringLiteral("user ") + user,
                  seconds(ms))
             .arg(requests)
             .arg(end));
}
