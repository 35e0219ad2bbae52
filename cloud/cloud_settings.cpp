#include "cloud/cloud_settings.h"
#include "common/settings_keys.h"

#include "cloud/age/age_error.h"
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
        const qint64 bytes = unit.toLongLong(&ok);
        if (!ok || bytes < CloudSettings::kMinWriteUnit || bytes > CloudSettings::kMaxWriteUnit)
            return unusable(kWriteUnit);
        cloud.writeUnit = bytes;
    }
    if (const QString retries = read(kRetries); !retries.isEmpty()) {
        bool ok = false;
        cloud.retries = retries.toInt(&ok);
        if (!ok || cloud.retries < 0 || cloud.retries > CloudSettings::kMaxRetries)
            return unusable(kRetries);
    }
    return cloud;
}

std::variant<std::vector<AgeRecipient>, QString>
readCloudRecipients(const SettingsSnapshot& settings) {
    const QString text = settings.readString(kCloud, kRecipients);
    std::vector<AgeRecipient> recipients;
    if (text.isEmpty())
        return recipients;
    for (const QString& item : text.split(u',')) {
        try {
            recipients.push_back(AgeRecipient::parse(item.trimmed().toUtf8()));
        } catch (const AgeError&) {
            // An item lost to a slip of the editor would otherwise leave its holder out unseen.
            return unusable(kRecipients);
        }
    }
    return recipients;
}

bool verificationWanted(const SettingsSnapshot& settings) {
    return settings.readString(kCloud, kVerify) == QLatin1String("1");
}
