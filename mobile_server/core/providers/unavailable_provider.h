#pragma once

#include "mobile_server/core/providers/provider.h"

// A provider whose database layer this build does not have: every dataset operation fails with
// the NotAvailable error, naming the provider and the operation.
class UnavailableProvider : public Provider {
public:
    explicit UnavailableProvider(QString name) : m_name(std::move(name)) {}

    QJsonObject getRecords(const FetchRequest& request) override;
    QJsonObject applyUpdates(const UpdatePacket& packet) override;
    QJsonObject execute(const ExecuteRequest& request) override;
    QJsonObject getParams() override;
    QJsonObject rowRequest(const RowRequest& request) override;

private:
    [[noreturn]] void refuse(const char* operation) const;

    QString m_name;
};
