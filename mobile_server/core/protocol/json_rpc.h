#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <stdexcept>

// JSON-RPC 2.0 requests and answers of the mobile protocol, as pure functions over one line.
//
// Errors: operations of a request raise RequestError; the session turns it into an error answer.
// Decoding never raises: a line that is no request decodes to the error answer it deserves.
namespace protocol {

// The codes of error answers (docs/protocol.md lists them with examples).
enum ErrorCode : int {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    InvalidParams = -32602,
    InternalError = -32603,
    LoginRequired = -32001,
    LoginFailed = -32002,
    LoginNotConfigured = -32003,
    LineTooLong = -32004,
    AlreadyLoggedIn = -32005,
    TlsRequired = -32006,
    TooManySessions = -32007,
    IdleTooLong = -32008,
    ProviderNotExported = -32010,
    // A provider operation failed: the database's own text, or why the provider refused.
    OperationFailed = -32011,
};

class RequestError : public std::runtime_error {
public:
    RequestError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message) {}
    int code() const { return m_code; }
    const QString& message() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

struct Request {
    QJsonValue id;     // a string or a number
    QString method;    // e.g. "TServerMethods1.EchoString"
    QJsonValue params; // an array, an object, or undefined when the request has none
};

struct DecodedLine {
    std::optional<Request> request;
    // When request is empty: the error answer, with the request's id when it had a usable one.
    int code = 0;
    QString message;
    QJsonValue id;
};

DecodedLine decodeRequest(QByteArrayView line);

// One answer line each, '\n' included. Text travels as its UTF-16 code units: an unpaired
// surrogate is written as a \u escape.
QByteArray encodeResult(const QJsonValue& id, const QJsonValue& result);
QByteArray encodeError(const QJsonValue& id, int code, const QString& message);

} // namespace protocol
