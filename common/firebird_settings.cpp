#include "common/firebird_settings.h"

#include "common/settings_file.h"
#include "common/settings_keys.h"

namespace firebird {

QString administratorPassword(const QString& workingDirectory) {
    return administratorPassword(
        SettingsSnapshot(SettingsFile(SettingsFile::pathIn(workingDirectory))));
}

QString administratorPassword(const SettingsSnapshot& settings) {
    QString password =
        settings.readString(settingskeys::kConnection, settingskeys::kDatabasePassword);
    if (password.isEmpty())
        throw MissingSettingError(
            QStringLiteral("No Firebird SYSDBA password: key DB_SIFRE of section [BAGLANTI] is "
                           "missing or empty in %1")
                .arg(settings.path())
                .toStdString());
    return password;
}

} // namespace firebird
