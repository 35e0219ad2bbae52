#pragma once

#include "mobile_server/core/login.h"
#include "mobile_server/core/protocol/json_rpc.h"
#include "mobile_server/core/server_methods.h"

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <memory>
#include <optional>

// Where a session's answers go: the connection's socket, or a buffer in tests.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Writes one whole answer; false when the peer is gone.
    virtual bool write(QByteArrayView bytes) = 0;
};

struct SessionSettings {
    // Empty: no login is configured and every session is refused.
    std::optional<Credentials> login;
    qsizetype maxLineBytes = 0;
};

// One client connection's session: fed the bytes that arrive, it frames them into lines, answers
// each request on the sink and owns the session's server module (created by the first request
// that needs TServerMethods1, destroyed with the session).
class Session {
public:
    using ModuleFactory = std::function<std::unique_ptr<TServerMethods1>()>;

    static constexpr int kLoginAttempts = 3;

    Session(const SessionSettings& settings, ModuleFactory makeModule, OutputSink& out);
    ~Session();

    // False once the session is over and its connection must be closed.
    bool feed(QByteArrayView bytes);

    bool hasModule() const { return m_module != nullptr; }
    // The user of the session's login; empty before it.
    const QString& user() const { return m_user; }
    // Request lines answered so far.
    int requests() const { return m_requests; }
    // Why feed() returned false, for the operations log.
    const QString& endReason() const { return m_endReason; }
    // Memory held for a line under way (its capacity, not only its bytes).
    qsizetype lineBufferCapacity() const { return m_pending.capacity(); }

private:
    // False when the session must end after this line.
    bool handleLine(QByteArrayView line);
    // Adds bytes to the line under way.
    void keep(QByteArrayView bytes);
    bool refuseLongLine();
    bool answer(const QByteArray& bytes);
    // The arguments are taken by value: they go when the call returns, before its answer is
    // written.
    QJsonValue login(QJsonValue params, bool& closeAfter);
    QJsonValue callServerClass(const QString& method, QJsonValue params, QByteArrayView id);

    const SessionSettings m_settings;
    ModuleFactory m_makeModule;
    OutputSink& m_out;
    // The line under way, at most the line limit and its '\n'; empty between lines.
    QByteArray m_pending;
    bool m_loggedIn = false;
    QString m_user;
    int m_requests = 0;
    int m_failedLogins = 0;
    QString m_endReason;
    std::unique_ptr<TServerMethods1> m_module;
};
