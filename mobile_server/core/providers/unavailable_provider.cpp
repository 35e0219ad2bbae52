#include "mobile_server/core/providers/unavailable_provider.h"

#include "mobile_server/core/protocol/json_rpc.h"

void UnavailableProvider::refuse(const char* operation) const {
    throw protocol::RequestError(
        protocol::NotAvailable,
        QStringLiteral("Not available yet: %1 of %2 needs the database layer, which this server "
                       "version does not have")
            .arg(QLatin1String(operation), m_name));
}

QJsonObject UnavailableProvider::getRecords(const FetchRequest&) {
    refuse("GetRecords");
}

QJsonObject UnavailableProvider::applyUpdates(const UpdatePacket&) {
    refuse("ApplyUpdates");
}

QJsonObject UnavailableProvider::execute(const ExecuteRequest&) {
    refuse("Execute");
}

QJsonObject UnavailableProvider::getParams() {
    refuse("GetParams");
}

QJsonObject UnavailableProvider::rowRequest(const RowRequest&) {
    refuse("RowRequest");
}
