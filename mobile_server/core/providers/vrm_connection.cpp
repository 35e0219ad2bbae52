#include "mobile_server/core/providers/vrm_connection.h"

#include "common/firebird_parameters.h"
#include "common/firebird_settings.h"
#include "common/firebird_store.h"
#include "mobile_server/core/protocol/json_rpc.h"

#include <QFile>

namespace {

constexpr int kPort = 3050;

QByteArray transactionParameters(bool readOnly) {
    firebird::ParameterBuffer tpb;
    tpb.add(isc_tpb_version3)
        .add(readOnly ? isc_tpb_read : isc_tpb_write)
        .add(isc_tpb_read_committed)
        .add(isc_tpb_rec_version)
        .add(isc_tpb_nowait);
    return tpb.bytes();
}

[[noreturn]] void operationFailed(const QString& text) {
    throw protocol::RequestError(protocol::OperationFailed, text);
}

// DB_ADRES holds the path as the backup service shows it, behind a host prefix
// ("localhost:/srv/magaza/db/2013.VRM", "localhost:d:\\dorvali\\db\\2013.vrm"); the host
// the session connects to is Label2's, so the prefix goes. A drive letter is no prefix.
QString databasePath(const QString& database) {
    const qsizetype colon = database.indexOf(u':');
    const QStringView head = QStringView(database).left(colon);
    if (colon > 1 && !head.contains(u'/') && !head.contains(u'\\'))
        return database.mid(colon + 1);
    return database;
}

} // namespace

QString withFullStop(const QString& text) {
    return !text.isEmpty() && text.back() > u'.' ? text + u'.' : text;
}

VrmConnection::VrmConnection(Settings settings) : m_settings(std::move(settings)) {}

VrmConnection::~VrmConnection() = default;

void VrmConnection::openAtCreation(const DatabaseTarget& target) {
    m_target = target;
    close();
    try {
        open();
    } catch (const std::exception& e) {
        if (m_settings.report)
            m_settings.report->connectionFailed(withFullStop(QString::fromLocal8Bit(e.what())));
    }
}

void VrmConnection::open() {
    QString password;
    QString missing;
    try {
        password = firebird::administratorPassword(m_settings.workingDirectory);
    } catch (const firebird::MissingSettingError& e) {
        // Still tried: the server's answer (no such host, say) is what the operator needs first.
        missing = QString::fromLocal8Bit(e.what());
    }
    const QString name = QStringLiteral("%1/%2:%3")
                             .arg(m_target.server)
                             .arg(kPort)
                             .arg(databasePath(m_target.database));
    try {
        const firebird::Client& client = firebird::Client::load(m_settings.library);
        m_attachment.emplace(firebird::attachStore(client, name, password));
    } catch (const firebird::Error& e) {
        QString text = QString::fromLocal8Bit(e.what());
        if (!missing.isEmpty())
            text += u'\n' + missing;
        operationFailed(text);
    }
}

firebird::Attachment& VrmConnection::attachment() {
    if (!m_attachment)
        open();
    return *m_attachment;
}

firebird::Transaction& VrmConnection::started(std::optional<firebird::Transaction>& slot,
                                              bool readOnly) {
    firebird::Attachment& db = attachment();
    if (!slot) {
        try {
            slot.emplace(db, transactionParameters(readOnly));
        } catch (const firebird::Error& e) {
            failed(e);
        }
    }
    return *slot;
}

firebird::Transaction& VrmConnection::readTransaction() {
    return started(m_read, true);
}

firebird::Transaction& VrmConnection::FDTransaction1() {
    return started(m_update, false);
}

void VrmConnection::commitUpdates() {
    if (!m_update)
        return;
    try {
        m_update->commit();
        m_update.reset();
    } catch (const firebird::Error& e) {
        rollbackUpdates();
        failed(e);
    }
}

void VrmConnection::rollbackUpdates() noexcept {
    // The handle rolls back quietly when it is released.
    m_update.reset();
}

bool VrmConnection::isLost(const firebird::Error& e) {
    // What a client sees after a restart of the server or a shutdown of its attachment.
    for (const ISC_STATUS code :
         {isc_network_error, isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
          isc_att_shutdown, isc_shutdown, isc_bad_db_handle})
        if (e.has(code))
            return true;
    return false;
}

void VrmConnection::failed(const firebird::Error& e) {
    if (isLost(e))
        close();
    operationFailed(QString::fromLocal8Bit(e.what()));
}

void VrmConnection::close() noexcept {
    ++m_generation;
    m_update.reset();
    m_read.reset();
    m_attachment.reset();
}
