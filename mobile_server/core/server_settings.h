#pragma once

#include "mobile_server/core/login.h"

#include <QString>
#include <QtGlobal>
#include <optional>
#include <stdexcept>

class SettingsFile;

// A [MOBIL] value of the settings file that the server cannot start with.
class ServerSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Section [MOBIL] of qdayarlar.ini, read once at start-up (docs/settings.md).
struct ServerSettings {
    static constexpr quint16 kDefaultPort = 211;

    quint16 port = kDefaultPort;
    // Both KULLANICI and SIFRE set and not empty; otherwise every session is refused.
    std::optional<Credentials> login;
    qsizetype maxLineBytes = 0;
};

// Missing keys take their defaults; a value of the wrong form raises ServerSettingsError.
ServerSettings readServerSettings(const SettingsFile& settings);
