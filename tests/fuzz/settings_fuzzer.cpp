// Any bytes as a settings file: reading never fails, a written value always reads back (unless
// the reader's own rules change it), and a write leaves every other section's values alone.
// Read and edited in memory, through the same code the file calls go through.
#include "common/settings_file.h"

#include <QBuffer>
#include <QStringList>
#include <cstdlib>

namespace {

const QStringList kSections = {"BAGLANTI", "bulut", "YEDEKLEME_SAATLERI", " T ", ""};
const QStringList kKeys = {"DB_ADRES", "sifre", "SAAT1", "K", ""};

SettingsSnapshot snapshotOf(const QByteArray& bytes) {
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    return SettingsSnapshot(device);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const SettingsSnapshot settings = snapshotOf(bytes);
    QStringList before;
    for (const QString& s : kSections)
        for (const QString& k : kKeys) {
            const QString v = settings.readString(s, k);
            if (v.size() > SettingsFile::kMaxValueLength)
                std::abort();
            before << v;
        }

    const QString value = QStringLiteral("12:34 ş");
    QBuffer current;
    current.setData(bytes);
    current.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!SettingsFile::edit(&current, out, QStringLiteral("YEDEKLEME_SAATLERI"),
                            QStringLiteral("SAAT2"), value))
        std::abort();
    const SettingsSnapshot written = snapshotOf(out.data());
    if (written.readString(QStringLiteral("yedekleme_saatleri"), QStringLiteral("saat2")) != value)
        std::abort();
    int i = 0;
    for (const QString& s : kSections)
        for (const QString& k : kKeys) {
            const bool same =
                s.trimmed().compare(QStringLiteral("YEDEKLEME_SAATLERI"), Qt::CaseInsensitive) == 0;
            if (!same && written.readString(s, k) != before[i])
                std::abort();
            ++i;
        }
    return 0;
}
