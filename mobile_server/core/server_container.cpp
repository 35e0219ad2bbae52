#include "mobile_server/core/server_container.h"

#include "mobile_server/core/providers/query_provider.h"
#include "mobile_server/core/tls_credentials.h"

TServerContainer1::TServerContainer1(const ServerSettings& settings, DatabaseTarget target,
                                     VrmConnection::Settings connection, OperationsLog* log,
                                     const std::function<void(const TServerContainer1&)>& listening)
    : m_target(std::move(target)), m_connection(std::move(connection)),
      m_loginConfigured(settings.login.has_value()) {
    ServerOptions options;
    options.port = settings.port;
    options.session.login = settings.login;
    options.session.maxLineBytes = settings.maxLineBytes;
    options.idleThreads = kPoolSize;
    options.keepAliveIdleMs = kKeepAliveTimeMs;
    options.keepAliveIntervalMs = kKeepAliveIntervalMs;
    if (settings.tls()) {
        options.tls = serverTlsConfiguration(settings.certificatePath, settings.privateKeyPath);
        m_fingerprint = ::certificateFingerprint(options.tls->localCertificate());
    }
    options.idleTimeoutMs = settings.idleSeconds * 1000;
    options.maxSessions = settings.maxSessions;
    options.log = log;
    if (listening)
        options.beforeAccepting = [this, listening] { listening(*this); };
    m_server = std::make_unique<Server>(std::move(options), DSServerClass1GetClass());
}

Session::ModuleFactory TServerContainer1::DSServerClass1GetClass() const {
    return [target = m_target, connection = m_connection] {
        return std::make_unique<TServerMethods1>(
            target,
            [](const QString& name, VrmConnection* c) { return QueryProvider::ofModule(name, *c); },
            std::make_unique<VrmConnection>(connection));
    };
}
