#pragma once

#include "common/unique_fd.h"
#include "mobile_server/core/session.h"
#include "mobile_server/core/worker_pool.h"

#include <QSslConfiguration>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

// The listening socket could not be opened; the message says which port and why.
class ServerStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Connection;
class OperationsLog;

struct ServerOptions {
    quint16 port = 211; // 0: a free port of the system's choice (tests)
    SessionSettings session;
    int idleThreads = 20;
    int keepAliveIdleMs = 30000;
    int keepAliveIntervalMs = 2000;
    // Set: every connection starts with a TLS handshake; plain ones are refused with a line.
    std::optional<QSslConfiguration> tls;
    // A session that sends nothing (or takes no answer) for this long is closed; 0: never.
    int idleTimeoutMs = 0;
    // Connections past this many open sessions are refused with a line; 0: no limit.
    int maxSessions = 0;
    // Where sessions opened, closed and refused are noted; null: nowhere.
    OperationsLog* log = nullptr;
    // Called once the port is open and before the first connection is taken, so what start-up
    // says comes before any session's line.
    std::function<void()> beforeAccepting;
};

// The TCP transport and its sessions: one dual-stack socket listening on every IPv4 and (where
// the system has IPv6) every IPv6 interface; each accepted connection is served on one thread of
// the worker pool for its whole life, by a Session of its own, over plain TCP or over TLS.
class Server {
public:
    // Listens and, after options.beforeAccepting, accepts from then on. Raises ServerStartError
    // when the port cannot be opened.
    Server(ServerOptions options, Session::ModuleFactory makeModule);
    // Stops accepting, ends every session (each module is destroyed on its own thread) and waits.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    quint16 port() const { return m_port; }
    bool listensOnIpv6() const { return m_ipv6; }

    int openSessions() const { return m_sessions.load(); }
    int liveModules() const { return m_liveModules.load(); }
    int modulesCreated() const { return m_modulesCreated.load(); }
    const WorkerPool& workers() const { return m_workers; }

private:
    void acceptLoop();
    void serve(UniqueFd socket, const QString& peer);
    void refuse(UniqueFd socket, const QString& peer);
    // The connection as its session uses it: plain, or TLS after the handshake. Null (and
    // noted) when a TLS server meets a plain client or the handshake fails.
    std::unique_ptr<Connection> open(int fd, const QString& peer, int handshakeMs);
    void runSession(Connection& connection, const QString& peer);
    void note(const QString& event) const;
    bool track(int fd);
    void untrack(int fd);
    bool stopping();

    const ServerOptions m_options;
    const Session::ModuleFactory m_makeModule;
    UniqueFd m_listener;
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    quint16 m_port = 0;
    bool m_ipv6 = false;

    std::atomic<int> m_sessions{0};
    std::atomic<int> m_liveModules{0};
    std::atomic<int> m_modulesCreated{0};
    std::atomic<int> m_sessionNumbers{0};

    std::mutex m_mutex;
    bool m_stopping = false;
    std::set<int> m_connections;

    WorkerPool m_workers;
    std::thread m_acceptor;
};
