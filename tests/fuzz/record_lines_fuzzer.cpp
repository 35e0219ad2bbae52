// Any bytes as the records of a Records packet (and, whole, as any line the server may send):
// qdmobil's fast way through them either declines or prints exactly what reading the line as a
// document and writing each record back with Qt prints.
#include "tools/qdmobil/record_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>

namespace {

std::optional<QByteArray> generalReading(const QByteArray& line, qint64 id) {
    QJsonParseError error;
    const QJsonObject reply = QJsonDocument::fromJson(line, &error).object();
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    const QJsonObject params = reply.value(QStringLiteral("params")).toObject();
    if (reply.value(QStringLiteral("method")).toString() != u"Records" ||
        params.value(QStringLiteral("id")).toInteger(-1) != id)
        return std::nullopt;
    QByteArray out;
    for (const QJsonValue& r : params.value(QStringLiteral("Records")).toArray())
        out += QJsonDocument(r.toArray()).toJson(QJsonDocument::Compact) + '\n';
    return out;
}

void check(const QByteArray& line) {
    const std::optional<QByteArray> fast = recordsAsLines(line, 3);
    if (!fast)
        return;
    const std::optional<QByteArray> general = generalReading(line, 3);
    if (!general || *general != *fast)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(R"({"jsonrpc":"2.0","method":"Records","params":{"id":3,"Records":[)" + bytes + "]}}");
    check(bytes);
    return 0;
}
