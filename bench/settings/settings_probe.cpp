// settings_probe read|startup FILE
//   read: the four reads of the backup service's start-up;
//   startup: those reads, then the write-back of SAAT1 and SAAT2.
// Prints the values read, so a run can check that the keys at the end of the file were found.
#include "common/settings_file.h"

#include <QString>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "startup") != 0)) {
        std::fprintf(stderr, "usage: settings_probe read|startup FILE\n");
        return 2;
    }
    SettingsFile settings(QString::fromLocal8Bit(argv[2]));
    const QString connection = QStringLiteral("BAGLANTI");
    const QString times = QStringLiteral("YEDEKLEME_SAATLERI");
    const QString values[] = {settings.readString(connection, QStringLiteral("DB_ADRES")),
                              settings.readString(times, QStringLiteral("SAAT1")),
                              settings.readString(times, QStringLiteral("SAAT2")),
                              settings.readString(connection, QStringLiteral("SUNUCU_IP"))};
    if (std::strcmp(argv[1], "startup") == 0) {
        settings.writeString(times, QStringLiteral("SAAT1"), values[1]);
        settings.writeString(times, QStringLiteral("SAAT2"), values[2]);
    }
    for (const QString& v : values)
        std::printf("%s\n", v.toUtf8().constData());
    return 0;
}
