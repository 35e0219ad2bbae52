#pragma once

#include "mobile_server/core/protocol/arguments.h"
#include "mobile_server/core/providers/provider.h"
#include "mobile_server/core/providers/vrm_connection.h"

#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The server module: one per client session, created by the session's first request that needs
// the server class and destroyed with the session. It owns its connection and its providers;
// nothing in it is shared with another session, so it needs no lock.
class TServerMethods1 {
public:
    static constexpr QLatin1StringView kClassName{"TServerMethods1"};
    // A provider by name, on the module's connection (null for a module without one).
    using ProviderFactory =
        std::function<std::unique_ptr<Provider>(const QString& name, VrmConnection* connection)>;

    // Runs DSServerModuleCreate, which opens the connection when the module has one.
    TServerMethods1(DatabaseTarget target, const ProviderFactory& makeProvider,
                    std::unique_ptr<VrmConnection> connection = nullptr);
    ~TServerMethods1();

    QString EchoString(const QString& Value) const;
    // The UTF-16 code units in reverse order: a surrogate pair comes back with its units swapped.
    QString ReverseString(const QString& Value) const;

    // "DataSetProvider1" to "DataSetProvider5", sorted.
    QStringList providerNames() const;
    // Matched without regard to letter case; raises "Provider not exported: %s" otherwise.
    Provider& provider(const QString& name) const;

    const DatabaseTarget& connectionTarget() const { return m_connectionTarget; }

private:
    void DSServerModuleCreate(DatabaseTarget target);

    DatabaseTarget m_connectionTarget;
    // Declared before the providers: their statements are released before the connection.
    std::unique_ptr<VrmConnection> m_connection;
    std::vector<std::pair<QString, std::unique_ptr<Provider>>> m_providers;
};

// TServerMethods1 as clients call it: a method's name (after "TServerMethods1."), its parameters
// and the operation that serves it.
struct ServerMethod {
    QLatin1StringView name;
    std::vector<protocol::Parameter> parameters;
    QJsonValue (*call)(TServerMethods1& module, const protocol::Arguments& arguments,
                       RecordStream& stream);
};

// nullptr for a name the class does not have.
const ServerMethod* findServerMethod(QStringView name);
