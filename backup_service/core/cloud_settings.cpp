#include "backup_service/core/cloud_settings.h"
#include "common/settings_keys.h"

#include "common/settings_file.h"

#include <QStringList>

namespace {

using namespace settingskeys;

QString unusable(const char* key) {
    return QStringLiteral("Bulut ayarı eksik veya geçersiz: BULUT/%1. Buluta yükleme yapılmadı.")
        .arg(QString::fromLatin1(key));
}

bool isDottedIPv4(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        bool ok = false;
        if (p.isEmpty() || p.size() > 3 || p.toUInt(&ok) > 255 || !ok)
            return false;
        for (QChar c : p)
            if (c < u'0' || c > u'9')
                return false;
    }
    return true;
}

} // namespace

std::variant<CloudSettings, QString> readCloudSettings(const SettingsSnapshot& settings) {
    const auto read = [&](const char* key) { return settings.readString(kCloud, key); };
    CloudSettings cloud;
    cloud.host = read(kCloudHost);
    if (!isDottedIPv4(cloud.host))
        return unusable(kCloudHost);
    if (const QString port = read(kPort); !port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return unusable(kPort);
        cloud.port = static_cast<quint16>(value);
    }
    cloud.userName = read(kUser);
    if (cloud.userName.isEmpty())
        return unusable(kUser);
    cloud.password = read(kPassword);
    if (cloud.password.isEmpty())
        return unusable(kPassword);
    cloud.hostKeyFingerprint = read(kHostKey);
    if (!cloud.hostKeyFingerprint.isEmpty() &&
        !cloud.hostKeyFingerprint.startsWith(QStringLiteral("SHA256:")))
        return unusable(kHostKey);
    if (const QString unit = read(kWriteUnit); !unit.isEmpty()) {
        bool ok = false;
        cloud.writeUnit = unit.toLongLong(&ok);
        if (!ok || cloud.writeUnit < 32767 || cloud.writeUnit > 4194304)
            return unusable(kWriteUnit);
    }
    return cloud;
}

bool verificationWanted(const SettingsSnapshot& settings) {
    return settings.readString(kCloud, kVerify) == QLatin1String("1");
}
