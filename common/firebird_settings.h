#pragma once

#include <QString>
#include <stdexcept>

class SettingsSnapshot;

namespace firebird {

// A setting the Firebird connections need is missing from the settings file.
class MissingSettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database administrator's (SYSDBA's) password: [BAGLANTI] DB_SIFRE of the settings file in
// the working directory, read afresh at each call. Raises MissingSettingError, naming the key and
// the file, when the key is missing or empty.
QString administratorPassword(const QString& workingDirectory);
// The same from settings already read.
QString administratorPassword(const SettingsSnapshot& settings);

} // namespace firebird
