// Any bytes as a settings file: reading never fails, a written value always reads back (unless
// the reader's own rules change it), and a write leaves every other section's values alone.
#include "common/settings_file.h"
#include "scratch_file.h"

#include <QStringList>
#include <cstdlib>

namespace {

const QStringList kSections = {"BAGLANTI", "bulut", "YEDEKLEME_SAATLERI", " T ", ""};
const QStringList kKeys = {"DB_ADRES", "sifre", "SAAT1", "K", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = writeScratchFile("settings", data, size);
    SettingsFile settings(path);
    QStringList before;
    for (const QString& s : kSections)
        for (const QString& k : kKeys) {
            const QString v = settings.readString(s, k);
            if (v.size() > SettingsFile::kMaxValueLength)
                std::abort();
            before << v;
        }

    const QString value = QStringLiteral("12:34 ş");
    settings.writeString(QStringLiteral("YEDEKLEME_SAATLERI"), QStringLiteral("SAAT2"), value);
    if (settings.readString(QStringLiteral("yedekleme_saatleri"), QStringLiteral("saat2")) != value)
        std::abort();
    int i = 0;
    for (const QString& s : kSections)
        for (const QString& k : kKeys) {
            const bool same =
                s.trimmed().compare(QStringLiteral("YEDEKLEME_SAATLERI"), Qt::CaseInsensitive) == 0;
            if (!same && settings.readString(s, k) != before[i])
                std::abort();
            ++i;
        }
    return 0;
}
