#pragma once

// A TCP relay on loopback in front of a server port, on a thread of its own, so a test can make
// the line slow, make it stop delivering, or cut it, while both ends stay real.
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sftptest {

class TcpRelay {
public:
    explicit TcpRelay(quint16 target) : m_target(target) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small receive buffer, inherited by accepted sockets: the relay's own reading, not the
        // kernel's buffering, decides what the client sees acknowledged.
        const int small = 16384;
        setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("relay: cannot listen: %s", strerror(errno));
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~TcpRelay() {
        m_quit = true;
        m_thread.join();
        for (Pipe& pipe : m_pipes)
            pipe.close();
        ::close(m_listener);
    }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    quint16 port() const { return m_port; }
    // Bytes per second in each direction; 0 leaves the line at loopback speed.
    void setRate(int bytesPerSecond) { m_rate = bytesPerSecond; }
    // Stops moving bytes either way; connections stay open, so the client only sees silence.
    void stop() { m_stopped = true; }
    // Closes every open connection; later ones are relayed again.
    void cut() { m_cut = true; }

private:
    static constexpr int kTickMs = 5;

    struct Pipe {
        int client = -1;
        int server = -1;
        std::vector<char> toServer;
        std::vector<char> toClient;
        bool closed = false;
        void close() {
            if (client >= 0)
                ::close(client);
            if (server >= 0)
                ::close(server);
            client = server = -1;
            closed = true;
        }
    };

    static sockaddr_in loopback(quint16 port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void accept() {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(m_target);
        if (server < 0 ||
            ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        fcntl(client, F_SETFL, O_NONBLOCK);
        fcntl(server, F_SETFL, O_NONBLOCK);
        m_pipes.push_back(Pipe{client, server, {}, {}, false});
    }

    // Moves what the budget allows from one socket into the buffer and the buffer on.
    static bool move(int from, int to, std::vector<char>& buffer, qint64& budget) {
        std::array<char, 65536> chunk;
        if (buffer.empty() && budget > 0) {
            const ssize_t got = ::recv(from, chunk.data(),
                                       size_t(std::min<qint64>(budget, qint64(chunk.size()))), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN))
                return false;
            if (got > 0) {
                buffer.assign(chunk.data(), chunk.data() + got);
                budget -= got;
            }
        }
        if (!buffer.empty()) {
            const ssize_t sent = ::send(to, buffer.data(), buffer.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN)
                return false;
            if (sent > 0)
                buffer.erase(buffer.begin(), buffer.begin() + sent);
        }
        return true;
    }

    void run() {
        auto last = std::chrono::steady_clock::now();
        qint64 up = 0;
        qint64 down = 0;
        while (!m_quit) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            // A slowed or stopped line moves once per tick; a free one as the sockets allow.
            if (m_rate == 0 && !m_stopped)
                for (const Pipe& pipe : m_pipes)
                    if (!pipe.closed) {
                        auto events = [](const std::vector<char>& in,
                                         const std::vector<char>& out) {
                            return short((in.empty() ? POLLIN : 0) | (out.empty() ? 0 : POLLOUT));
                        };
                        fds.push_back({pipe.client, events(pipe.toServer, pipe.toClient), 0});
                        fds.push_back({pipe.server, events(pipe.toClient, pipe.toServer), 0});
                    }
            ::poll(fds.data(), nfds_t(fds.size()), kTickMs);
            if (fds[0].revents & POLLIN)
                accept();
            const auto now = std::chrono::steady_clock::now();
            const qint64 elapsedUs =
                std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
            last = now;
            const int rate = m_rate;
            // Unused budget does not pile up beyond one tick's worth, so a pause is no burst.
            const qint64 tick = qint64(rate) * kTickMs / 1000;
            up = rate ? std::min(up + qint64(rate) * elapsedUs / 1000000, tick) : (1 << 30);
            down = rate ? std::min(down + qint64(rate) * elapsedUs / 1000000, tick) : (1 << 30);
            const bool cut = m_cut.exchange(false);
            for (Pipe& pipe : m_pipes) {
                if (pipe.closed)
                    continue;
                if (cut) {
                    pipe.close();
                    continue;
                }
                if (m_stopped)
                    continue;
                if (!move(pipe.client, pipe.server, pipe.toServer, up) ||
                    !move(pipe.server, pipe.client, pipe.toClient, down))
                    pipe.close();
            }
        }
    }

    quint16 m_target;
    quint16 m_port = 0;
    int m_listener = -1;
    std::list<Pipe> m_pipes;
    std::atomic<int> m_rate{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

} // namespace sftptest
