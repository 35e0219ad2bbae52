#pragma once

#include <QString>
#include <optional>

class SettingsSnapshot;

// BULUT/MAGAZA_NO: 1 to 10 decimal digits. It becomes part of a local and a remote path, so
// anything else is refused rather than risk stores overwriting each other's archives.
namespace storeid {

std::optional<QString> validated(const QString& text);
std::optional<QString> fromSettings(const SettingsSnapshot& settings);

// Status message of a run stopped for a missing or malformed identifier.
QString invalidMessage();

} // namespace storeid
