#include "backup_service/core/cloud_settings.h"

#include "common/settings_file.h"

#include <QStringList>

namespace {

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

std::variant<CloudSettings, QString> readCloudSettings(const SettingsFile& settings) {
    const auto read = [&](const char* key) {
        return settings.readString(QStringLiteral("BULUT"), QString::fromLatin1(key));
    };
    CloudSettings cloud;
    cloud.host = read("SUNUCU");
    if (!isDottedIPv4(cloud.host))
        return unusable("SUNUCU");
    if (const QString port = read("PORT"); !port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return unusable("PORT");
        cloud.port = static_cast<quint16>(value);
    }
    cloud.userName = read("KULLANICI");
    if (cloud.userName.isEmpty())
        return unusable("KULLANICI");
    cloud.password = read("SIFRE");
    if (cloud.password.isEmpty())
        return unusable("SIFRE");
    cloud.hostKeyFingerprint = read("ANAHTAR");
    if (!cloud.hostKeyFingerprint.isEmpty() &&
        !cloud.hostKeyFingerprint.startsWith(QStringLiteral("SHA256:")))
        return unusable("ANAHTAR");
    if (const QString unit = read("YAZMA_BLOGU"); !unit.isEmpty()) {
        bool ok = false;
        cloud.writeUnit = unit.toLongLong(&ok);
        if (!ok || cloud.writeUnit < 32767 || cloud.writeUnit > 4194304)
            return unusable("YAZMA_BLOGU");
    }
    return cloud;
}
