#include "mobile_server/core/server.h"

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

quint16 boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Answers go out whole, one write per answer, as soon as they are made.
class SocketSink : public OutputSink {
public:
    explicit SocketSink(int fd) : m_fd(fd) {}

    bool write(QByteArrayView bytes) override {
        while (!bytes.isEmpty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes = bytes.sliced(n);
        }
        return true;
    }

private:
    int m_fd;
};

// After the server's last answer: send it off with the end of the stream and read what the
// client still sends until it closes too, so that the answer is not lost to a reset. A client
// that goes quiet for this long is dropped.
constexpr int kLingerMs = 2000;

void closeAfterLastAnswer(int fd, std::array<char, 65536>& buffer) {
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, kLingerMs) > 0) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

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
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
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
        m_workers.run([this, fd] { serve(UniqueFd(fd)); });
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

void Server::serve(UniqueFd socket) {
    const int fd = socket.get();
    if (!track(fd))
        return;
    ++m_sessions;
    std::array<char, 65536> buffer;
    bool moduleMade = false;
    {
        SocketSink sink(fd);
        Session session(
            m_options.session,
            [this, &moduleMade] {
                auto module = m_makeModule();
                moduleMade = true;
                ++m_modulesCreated;
                ++m_liveModules;
                return module;
            },
            sink);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (!session.feed(QByteArrayView(buffer.data(), n))) {
                closeAfterLastAnswer(fd, buffer);
                break;
            }
        }
    }
    if (moduleMade)
        --m_liveModules;
    --m_sessions;
    // The descriptor leaves the set before it is closed, so a stop never shuts a reused number.
    untrack(fd);
}
