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

// The JSON text of an error answer's id when the line had no usable one.
inline constexpr QByteArrayView kNullId = "null";

struct Request {
    // The id's JSON text as the client sent it (a string or a number), so that the answer carries
    // exactly it back: numbers beyond a double's range or precision included.
    QByteArray id;
    QString method;    // e.g. "TServerMethods1.EchoString"
    QJsonValue params; // an array, an object, or undefined when the request has none
};

struct DecodedLine {
    std::optional<Request> request;
    // When request is empty: the error answer, with the request's id when it had a usable one.
    int code = 0;
    QString message;
    QByteArray id = kNullId.toByteArray();
};

DecodedLine decodeRequest(QByteArrayView line);

// One answer line each, '\n' included; id is JSON text (Request::id, kNullId). Text travels as
// its UTF-16 code units: an unpaired surrogate is written as a \u escape.
QByteArray encodeResult(QByteArrayView id, const QJsonValue& result);
QByteArray encodeError(QByteArrayView id, int code, const QString& message);

} // namespace protocol
