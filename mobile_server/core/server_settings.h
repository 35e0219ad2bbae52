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
    // PEM files of SERTIFIKA and OZEL_ANAHTAR as absolute paths (relative ones are taken from the
    // folder of the settings file, the working directory); both empty: sessions are plain TCP.
    QString certificatePath;
    QString privateKeyPath;
    // BOSTA_SURE: a session that sends nothing for this long is closed; 0: never.
    int idleSeconds = 0;
    // EN_FAZLA_OTURUM: connections past this many open sessions are refused; 0: no limit.
    int maxSessions = 0;

    bool tls() const { return !certificatePath.isEmpty(); }
};

// Missing keys take their defaults; a value of the wrong form raises ServerSettingsError.
ServerSettings readServerSettings(const SettingsFile& settings);
