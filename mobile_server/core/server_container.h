#pragma once

#include "mobile_server/core/server.h"
#include "mobile_server/core/server_methods.h"
#include "mobile_server/core/server_settings.h"

#include <memory>

// The server container: the server DSServer1 with its TCP transport and its server class. Created
// once at start-up, after the window holds the database target; creating it starts the server.
class TServerContainer1 {
public:
    static constexpr int kPoolSize = 20;
    static constexpr int kKeepAliveTimeMs = 30000;
    static constexpr int kKeepAliveIntervalMs = 2000;

    // Raises ServerStartError when the port cannot be opened. Each session's module connects to
    // `target` with `connection`.
    TServerContainer1(const ServerSettings& settings, DatabaseTarget target,
                      VrmConnection::Settings connection);

    Server& DSServer1() { return *m_server; }
    bool loginConfigured() const { return m_loginConfigured; }

    // The server class's OnGetClass handler: what each session's module is made as.
    Session::ModuleFactory DSServerClass1GetClass() const;

private:
    const DatabaseTarget m_target;
    const VrmConnection::Settings m_connection;
    const bool m_loginConfigured;
    std::unique_ptr<Server> m_server;
};
