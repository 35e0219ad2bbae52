#include "backup_service/core/firebird_backup.h"

#include <QFile>

namespace firebirdbackup {

namespace {

void appendShortText(QByteArray& buffer, char item, const QByteArray& text) {
    const QByteArray cut = text.left(0xFF);
    buffer.append(item);
    buffer.append(static_cast<char>(cut.size()));
    buffer.append(cut);
}

void appendLongText(QByteArray& buffer, char item, const QByteArray& text) {
    const QByteArray cut = text.left(0xFFFF);
    buffer.append(item);
    buffer.append(static_cast<char>(cut.size() & 0xFF));
    buffer.append(static_cast<char>((cut.size() >> 8) & 0xFF));
    buffer.append(cut);
}

} // namespace

QByteArray serviceParameters(const QByteArray& userName, const QByteArray& password) {
    QByteArray spb;
    spb.append(static_cast<char>(isc_spb_version));
    spb.append(static_cast<char>(isc_spb_current_version));
    appendShortText(spb, isc_spb_user_name, userName);
    appendShortText(spb, isc_spb_password, password);
    return spb;
}

QByteArray backupRequest(const QByteArray& database, const QByteArray& backupFile) {
    QByteArray request;
    request.append(static_cast<char>(isc_action_svc_backup));
    appendLongText(request, isc_spb_dbname, database);
    request.append(static_cast<char>(isc_spb_verbose));
    appendLongText(request, isc_spb_bkp_file, backupFile);
    return request;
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

} // namespace firebirdbackup

void runFirebirdBackup(const firebird::Client& client, const FirebirdBackupRequest& request) {
    // Texts go out in the system's 8-bit encoding, as file names do.
    firebird::ServiceConnection service(
        client, (request.host + QStringLiteral(":service_mgr")).toLocal8Bit(),
        firebirdbackup::serviceParameters(request.userName.toLocal8Bit(),
                                          request.password.toLocal8Bit()));
    service.start(firebirdbackup::backupRequest(QFile::encodeName(request.database),
                                                QFile::encodeName(request.backupFile)));

    const QByteArray items(1, static_cast<char>(isc_info_svc_line));
    QByteArray reply(firebirdbackup::kReplySize, '\0');
    // Each query waits for the server's next line; the lines are handed on one at a time.
    for (;;) {
        service.query({}, items, reply);
        const std::optional<QByteArray> line = firebirdbackup::outputLine(reply);
        if (!line)
            break;
        request.progress(QString::fromLocal8Bit(*line));
    }
    service.detach();
}
