#pragma once

#include <QByteArray>
#include <QJsonValue>

// Compact JSON text of a value, appended to out. Text is written as its UTF-16 code units: pairs
// and all other characters as UTF-8, an unpaired surrogate as a \u escape (JSON has no other way
// to carry it). Object members come in the order QJsonObject keeps them (sorted by name).
namespace protocol {

void appendJson(QByteArray& out, const QJsonValue& value);

} // namespace protocol
