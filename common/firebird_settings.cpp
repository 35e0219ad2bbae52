#include "common/firebird_settings.h"
#include "common/settings_keys.h"

#include "common/settings_file.h"

namespace firebird {

QString administratorPassword(const QString& workingDirectory) {
    const SettingsFile settings(SettingsFile::pathIn(workingDirectory));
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
