#pragma once

#include <QByteArray>
#include <initializer_list>

// Bytes written as numbers, for buffers laid out byte by byte.
inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}
