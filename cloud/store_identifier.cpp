#include "cloud/store_identifier.h"
#include "common/settings_keys.h"

#include "common/settings_file.h"

namespace storeid {

std::optional<QString> validated(const QString& text) {
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    return text;
}

std::optional<QString> fromSettings(const SettingsSnapshot& settings) {
    return validated(settings.readString(settingskeys::kCloud, settingskeys::kStoreId));
}

QString invalidMessage() {
    return QStringLiteral(" - Mağaza numarası (BULUT/MAGAZA_NO ayarı) eksik veya geçersiz: 1-10 "
                          "rakam olmalı. Yedekleme yapılmadı.");
}

} // namespace storeid
