/*
 * Turns section [MOBIL] of the settings file into a ServerSettings. number() parses and
 * range-checks each numeric key, and pathSetting() resolves each path key against the folder of
 * the settings file. Missing or empty keys take their defaults. A malformed value, or a
 * certificate set without its key (or a key without its certificate), raises ServerSettingsError
 * naming the file, so the start stops before any session is served.
 */
#include "mobile_server/core/server_settings.h"
#include "common/settings_keys.h"

#include "common/settings_file.h"
#include "mobile_server/core/protocol/line_framing.h"
#include <QDir>
#include <QFileInfo>

namespace {

using namespace settingskeys;

// The value as a whole number in [low, high], or fallback when the key is missing or empty.
qint64 number(const SettingsFile& settings, const char* key, qint64 low, qint64 high,
              qint64 fallback) {
    const QString text = settings.readString(kMobile, key);
    // An empty value counts as missing, so a key written with nothing after it takes the fallback
    // rather than failing.
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Text that is not a whole number, such as "21x" or "2.5", fails the parse. With the port's
    // limits of 1 to 65535, "70000" parses but fails the range check, and both cases raise.
    if (!ok || value < low || value > high)
        throw ServerSettingsError(QStringLiteral("Key %1 of section [MOBIL] in %2 must be a whole "
                                                 "number from %3 to %4, not \"%5\"")
                                      .arg(QLatin1String(key), settings.path())
                                      .arg(low)
                                      .arg(high)
                                      .arg(text)
                                      .toStdString());
    return value;
}

QString pathSetting(const SettingsFile& settings, const char* key) {
    const QString text = settings.readString(kMobile, key);
    if (text.isEmpty())
        return {};
    // A relative value such as "certs/server.pem", in a settings file kept in /opt/app, becomes
    // /opt/app/certs/server.pem. An absolute value stays where it points, and cleanPath removes
    // "." and ".." segments.
    return QDir::cleanPath(QFileInfo(settings.path()).absoluteDir().absoluteFilePath(text));
}

} // namespace

ServerSettings readServerSettings(const SettingsFile& settings) {
    ServerSettings s;
    // The range check keeps the value within quint16, so the cast cannot wrap.
    s.port = quint16(number(settings, kPort, 1, 65535, ServerSettings::kDefaultPort));
    // Below a few hundred bytes not even a login fits.
    s.maxLineBytes =
        qsizetype(number(settings, kMaxLine, 256, qint64(1) << 40, protocol::kDefaultMaxLineBytes));
    const QString user = settings.readString(kMobile, kUser);
    const QString password = settings.readString(kMobile, kPassword);
    // A user without a password leaves login empty, and then every session is refused.
    if (!user.isEmpty() && !password.isEmpty())
        s.login.emplace(user, password);
    // A day is longer than any pause a working phone makes; ms of it still fit an int.
    s.idleSeconds = int(number(settings, kIdleSeconds, 0, 86400, 0));
    // Here 0 is both the default and the value for no limit.
    s.maxSessions = int(number(settings, kMaxSessions, 0, 1000000, 0));
    s.certificatePath = pathSetting(settings, kCertificate);
    s.privateKeyPath = pathSetting(settings, kPrivateKey);
    // Setting exactly one of the two is an error; leaving both empty means plain TCP.
    if (s.certificatePath.isEmpty() != s.privateKeyPath.isEmpty())
        throw ServerSettingsError(
            QStringLiteral("Keys SERTIFIKA and OZEL_ANAHTAR of section [MOBIL] in %1 go together: "
                           "set both for TLS sessions, or neither")
                .arg(settings.path())
                .toStdString());
    return s;
}
