#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <initializer_list>

// Bytes written as numbers, for buffers laid out byte by byte.
inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// size bytes of noise, the same for the same seed: data no compressor or format mistakes for its
// own, reproducible when a test fails.
inline QByteArray seededBytes(qsizetype size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char& b : out)
        b = static_cast<char>(generator.bounded(256));
    return out;
}
