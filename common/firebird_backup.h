#pragma once

#include "common/firebird_client.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// A backup made by the Firebird server's own backup service (services API, verbose output):
// the server reads the database and writes the backup file.
struct FirebirdBackupRequest {
    QString host = QStringLiteral("localhost");
    QString userName = QStringLiteral("SYSDBA");
    QString password;
    QString database;   // path on the server
    QString backupFile; // path on the server; one file, no volumes
    // Receives every line of the verbose output.
    std::function<void(const QString&)> progress;
};

// Attaches to host + ":service_mgr", starts the backup, reads its output to the end and
// detaches (also after a failed start or query). Raises firebird::Error with the library's texts.
void runFirebirdBackup(const firebird::Client& client, const FirebirdBackupRequest& request);

namespace firebirdbackup {
// Attaches to host + ":service_mgr", starts the action, hands each line of its verbose output to
// progress (when set) and detaches (also after a failed start or query). Raises firebird::Error
// with the library's texts.
void runService(const firebird::Client& client, const QString& host, const QString& userName,
                const QString& password, const QByteArray& action,
                const std::function<void(const QString&)>& progress);
// The service parameter buffer: version, user name, password (one-byte lengths, texts cut at 255
// bytes).
QByteArray serviceParameters(const QByteArray& userName, const QByteArray& password);
// The request buffer: backup action, database, verbose, backup file (two-byte little-endian
// lengths, texts cut at 65,535 bytes).
QByteArray backupRequest(const QByteArray& database, const QByteArray& backupFile);
// The line of one isc_info_svc_line reply; nullopt when the output has ended (an empty line or a
// reply that begins with another item).
std::optional<QByteArray> outputLine(const QByteArray& reply);
// Size of each query's reply buffer.
inline constexpr qsizetype kReplySize = 1024;
} // namespace firebirdbackup
