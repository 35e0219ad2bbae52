#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <stdexcept>

// A dataset provider of TServerMethods1 as clients reach it by name: the requests of the provider
// operations, decoded from a call's arguments (docs/protocol.md gives their JSON).
//
// Errors: an operation that fails raises protocol::RequestError, whose code and message go back
// to the client as the error answer of its request.

// Where a fetch sends its records ahead of its answer (Records notifications of the request).
class RecordStream {
public:
    virtual ~RecordStream() = default;
    // One packet: records as JSON arrays separated by commas, without enclosing brackets. Blocks
    // while the client does not read; raises ClientGone when the client has gone.
    virtual void send(QByteArrayView records) = 0;
};

class ClientGone : public std::runtime_error {
public:
    ClientGone() : std::runtime_error("the client has closed the connection") {}
};

struct FetchRequest {
    qint64 count = -1; // -1: all records
    std::optional<QString> commandText;
    QJsonArray params; // [{"Name": ..., "Value": ...}, ...]
    // Records may go here before the answer; a provider that has none puts them in the answer.
    RecordStream* stream = nullptr;
};

struct ExecuteRequest {
    QString commandText;
    QJsonArray params;
};

struct UpdatePacket {
    QJsonArray delta;      // the changed records in their order
    qint64 maxErrors = -1; // -1: any number of failures is accepted
};

struct RowRequest {
    QJsonObject row;
    QString kind; // "Refresh" or "Details"
};

class Provider {
public:
    virtual ~Provider() = default;

    virtual QJsonObject getRecords(const FetchRequest& request) = 0;
    virtual QJsonObject applyUpdates(const UpdatePacket& packet) = 0;
    virtual QJsonObject execute(const ExecuteRequest& request) = 0;
    virtual QJsonObject getParams() = 0;
    virtual QJsonObject rowRequest(const RowRequest& request) = 0;
};
