#pragma once

#include "common/settings_file.h"

#include <QString>
#include <clocale>

// What the tests share about their machine: the local servers' credentials and the locale the
// stores use.

// A value of tests/fixtures/servers.ini, the settings the local servers were started with.
inline QString serverSetting(const char* section, const char* key) {
    return SettingsFile(QStringLiteral(QD_SOURCE_DIR "/tests/fixtures/servers.ini"))
        .readString(QString::fromLatin1(section), QString::fromLatin1(key));
}

// Sets the C library's LC_ALL to tr_TR.UTF-8; false when the locale is missing.
inline bool useTurkishLocale() {
    return std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
}
