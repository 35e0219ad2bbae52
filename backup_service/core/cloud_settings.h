#pragma once

#include <QString>
#include <variant>

class SettingsSnapshot;

// The BULUT section: where and as whom the archive is uploaded.
struct CloudSettings {
    QString host;
    quint16 port = 22;
    QString userName;
    QString password;
    QString hostKeyFingerprint;
    qint64 writeUnit = 32767;
};

// The settings, or the message (a status line without its " - ") naming the key that is missing
// or malformed.
std::variant<CloudSettings, QString> readCloudSettings(const SettingsSnapshot& settings);

// BULUT/DOGRULA: "1" has every backup restored into a temporary database and its row counts
// compared before it may be uploaded; anything else leaves it off.
bool verificationWanted(const SettingsSnapshot& settings);
