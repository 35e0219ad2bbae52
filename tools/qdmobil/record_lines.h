#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

// The fast way through a fetch's Records notification for --jsonl: each record of the line as a
// JSON array on a line of its own, the same bytes as the Qt reader and writer give, without
// building a document of the whole packet. Records the writer would spell differently (an
// escape it writes another way, a number that is not a plain integer) are put through Qt one
// by one.
//
// nullopt: the line is not a Records notification of request `id` in the form the server writes
// (another message, another request, white space, anything unusual or invalid); the caller then
// reads it the general way, which also decides whether it is JSON at all.
std::optional<QByteArray> recordsAsLines(QByteArrayView line, qint64 id);
