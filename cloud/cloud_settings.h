#pragma once

#include "cloud/age/age_keys.h"

#include <QString>
#include <optional>
#include <variant>
#include <vector>

class SettingsSnapshot;

// The BULUT section: where and as whom the archive is uploaded.
struct CloudSettings {
    static constexpr qint64 kMinWriteUnit = 32767;
    static constexpr qint64 kMaxWriteUnit = 16 * 1024 * 1024;
    static constexpr int kMaxRetries = 10;

    QString host;
    quint16 port = 22;
    QString userName;
    QString password;
    QString hostKeyFingerprint;
    // The most data in flight, when the store bounds it (YAZMA_BLOGU).
    std::optional<qint64> writeUnit;
    // Further tries in a run after the line or a busy server drops the connection (while
    // connecting or during the transfer); 0 gives up at once.
    int retries = 3;
};

// The settings, or the message (a status line without its " - ") naming the key that is missing
// or malformed.
std::variant<CloudSettings, QString> readCloudSettings(const SettingsSnapshot& settings);

// BULUT/ALICI: the X25519 recipients ("age1…", separated by commas) the upload encrypts the
// archive to; none when the key is empty or missing (the archive goes plain). One that does not
// parse, or an empty item, gives the message naming the key, as readCloudSettings does. Read apart
// from the login keys: the restore and the report, which read those, never encrypt.
std::variant<std::vector<AgeRecipient>, QString>
readCloudRecipients(const SettingsSnapshot& settings);

// BULUT/DOGRULA: "1" has every backup restored into a temporary database and its row counts
// compared before it may be uploaded; anything else leaves it off.
bool verificationWanted(const SettingsSnapshot& settings);
