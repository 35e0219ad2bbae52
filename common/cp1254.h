#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Windows-1254 (Turkish), the code page of files and databases prepared on Windows here.
namespace cp1254 {
QString decode(QByteArrayView bytes);
// nullopt when a character has no Windows-1254 form.
std::optional<QByteArray> encode(QStringView text);
// The first character of text with no Windows-1254 form; empty when there is none.
QString firstUnencodable(QStringView text);
} // namespace cp1254
