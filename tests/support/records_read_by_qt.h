#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

// What qdmobil --jsonl printed for a line before its fast way: the line read as a document and
// each record of request `id` written back by Qt. nullopt: nothing (not JSON, or not the
// request's records).
inline std::optional<QByteArray> recordsReadByQt(const QByteArray& line, qint64 id) {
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
