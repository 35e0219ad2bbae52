#pragma once

#include "mobile_server/core/server.h"
#include "mobile_server/core/server_methods.h"
#include "mobile_server/core/server_settings.h"

#include <functional>
#include <memory>

// The server container: the server DSServer1 with its TCP transport and its server class. Created
// once at start-up, after the window holds the database target; creating it starts the server.
class TServerContainer1 {
public:
    static constexpr int kPoolSize = 20;
    static constexpr int kKeepAliveTimeMs = 30000;
    static constexpr int kKeepAliveIntervalMs = 2000;

    // Raises ServerStartError when the port cannot be opened, TlsSetupError when the certificate
    // or the private key cannot be used. Each session's module connects to `target` with
    // `connection`; sessions are noted in log (when not null). `listening` is called with the
    // container once the port is open and before any connection is taken.
    TServerContainer1(const ServerSettings& settings, DatabaseTarget target,
                      VrmConnection::Settings connection, OperationsLog* log = nullptr,
                      const std::function<void(const TServerContainer1&)>& listening = {});

    Server& DSServer1() { return *m_server; }
    bool loginConfigured() const { return m_loginConfigured; }
    // The SHA-256 fingerprint of the server's certificate that clients pin; empty without TLS.
    const QString& certificateFingerprint() const { return m_fingerprint; }

    // The server class's OnGetClass handler: what each session's module is made as.
    Session::ModuleFactory DSServerClass1GetClass() const;

private:
    const DatabaseTarget m_target;
    const VrmConnection::Settings m_connection;
    const bool m_loginConfigured;
    QString m_fingerprint;
    std::unique_ptr<Server> m_server;
};
