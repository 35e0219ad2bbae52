#include "common/firebird_backup.h"

#include "common/firebird_parameters.h"

#include <QFile>

namespace firebirdbackup {

QByteArray serviceParameters(const QByteArray& userName, const QByteArray& password) {
    return firebird::ParameterBuffer()
        .add(isc_spb_version)
        .add(isc_spb_current_version)
        .addShortText(isc_spb_user_name, userName)
        .addShortText(isc_spb_password, password)
        .bytes();
}

QByteArray backupRequest(const QByteArray& database, const QByteArray& backupFile) {
    return firebird::ParameterBuffer()
        .add(isc_action_svc_backup)
        .addLongText(isc_spb_dbname, database)
        .add(isc_spb_verbose)
        .addLongText(isc_spb_bkp_file, backupFile)
        .bytes();
}

std::optional<QByteArray> outputLine(const QByteArray& reply) {
    if (reply.size() < 3 || static_cast<unsigned char>(reply[0]) != isc_info_svc_line)
        return std::nullopt;
    const auto length = static_cast<qsizetype>(static_cast<unsigned char>(reply[1]) |
                                               static_cast<unsigned char>(reply[2]) << 8);
    if (length == 0)
        return std::nullopt;
    return reply.mid(3, length);
}

void runService(const firebird::Client& client, const QString& host, const QString& userName,
                const QString& password, const QByteArray& action,
                const std::function<void(const QString&)>& progress) {
    // Texts go out in the system's 8-bit encoding, as file names do.
    firebird::ServiceConnection service(
        client, (host + QStringLiteral(":service_mgr")).toLocal8Bit(),
        serviceParameters(userName.toLocal8Bit(), password.toLocal8Bit()));
    service.start(action);

    const QByteArray items(1, static_cast<char>(isc_info_svc_line));
    QByteArray reply(kReplySize, '\0');
    // Each query waits for the server's next line; the lines are handed on one at a time.
    for (;;) {
        service.query({}, items, reply);
        const std::optional<QByteArray> line = outputLine(reply);
        if (!line)
            break;
        if (progress)
            progress(QString::fromLocal8Bit(*line));
    }
    service.detach();
}

} // namespace firebirdbackup

void runFirebirdBackup(const firebird::Client& client, const FirebirdBackupRequest& request) {
    firebirdbackup::runService(client, request.host, request.userName, request.password,
                               firebirdbackup::backupRequest(QFile::encodeName(request.database),
                                                             QFile::encodeName(request.backupFile)),
                               request.progress);
}
