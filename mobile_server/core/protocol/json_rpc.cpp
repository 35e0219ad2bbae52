#include "mobile_server/core/protocol/json_rpc.h"

#include "mobile_server/core/protocol/json_writer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace protocol {

namespace {

const QString kJsonRpc = QStringLiteral("jsonrpc");
const QString kId = QStringLiteral("id");
const QString kMethod = QStringLiteral("method");
const QString kParams = QStringLiteral("params");

DecodedLine failure(int code, const QString& message, const QJsonValue& id = QJsonValue::Null) {
    DecodedLine d;
    d.code = code;
    d.message = message;
    d.id = id;
    return d;
}

} // namespace

DecodedLine decodeRequest(QByteArrayView line) {
    QJsonParseError error;
    // The parser keeps nothing of its input, so the bytes need no copy.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError)
        return failure(ParseError, QStringLiteral("Parse error: %1 at offset %2")
                                       .arg(error.errorString())
                                       .arg(error.offset));
    if (doc.isArray())
        return failure(InvalidRequest,
                       QStringLiteral("Invalid Request: batches (arrays) are not supported"));
    const QJsonObject object = doc.object();

    // The id first, so that the other complaints can name the request they are about.
    const QJsonValue id = object.value(kId);
    if (!id.isString() && !id.isDouble())
        return failure(
            InvalidRequest,
            id.isUndefined()
                ? QStringLiteral("Invalid Request: \"id\" is required "
                                 "(notifications are not supported)")
                : QStringLiteral("Invalid Request: \"id\" must be a string or a number"));
    if (object.value(kJsonRpc) != QJsonValue(QStringLiteral("2.0")))
        return failure(InvalidRequest,
                       QStringLiteral("Invalid Request: \"jsonrpc\" must be \"2.0\""), id);
    const QJsonValue method = object.value(kMethod);
    if (!method.isString())
        return failure(InvalidRequest,
                       QStringLiteral("Invalid Request: \"method\" must be a string"), id);
    const QJsonValue params = object.value(kParams);
    if (!params.isUndefined() && !params.isArray() && !params.isObject())
        return failure(InvalidRequest,
                       QStringLiteral("Invalid Request: \"params\" must be an array or an object"),
                       id);

    DecodedLine d;
    d.request = Request{id, method.toString(), params};
    return d;
}

// Members in name order, as in every other object the server writes.
QByteArray encodeResult(const QJsonValue& id, const QJsonValue& result) {
    QByteArray line;
    line.reserve(128);
    line.append(R"({"id":)");
    appendJson(line, id);
    line.append(R"(,"jsonrpc":"2.0","result":)");
    appendJson(line, result);
    line.append("}\n");
    return line;
}

QByteArray encodeError(const QJsonValue& id, int code, const QString& message) {
    QByteArray line;
    line.reserve(128 + message.size());
    line.append(R"({"error":{"code":)").append(QByteArray::number(code)).append(R"(,"message":)");
    appendJson(line, message);
    line.append(R"(},"id":)");
    appendJson(line, id);
    line.append(R"(,"jsonrpc":"2.0"})"
                "\n");
    return line;
}

} // namespace protocol
