#include "backup_service/core/data_module.h"
#include "common/store_layout.h"

#include "common/clock.h"
#include "common/cp1254.h"
#include "common/firebird_parameters.h"
#include "common/firebird_settings.h"
#include "common/firebird_store.h"

#include <QScopeGuard>
#include <utility>

namespace {

QByteArray transactionParameters() {
    return firebird::ParameterBuffer()
        .add(isc_tpb_version3)
        .add(isc_tpb_read_committed)
        .add(isc_tpb_rec_version)
        .add(isc_tpb_nowait)
        .bytes();
}

} // namespace

Tdm1::Connection::Connection(firebird::Attachment attachment,
                             const QByteArray& transactionParameters)
    : ib1(std::move(attachment)), ibt1(ib1, transactionParameters) {}

Tdm1::Tdm1(QString workingDirectory, std::string systemClientLibrary)
    : m_workingDirectory(std::move(workingDirectory)),
      m_systemClientLibrary(std::move(systemClientLibrary)) {}

QString Tdm1::databaseName() const {
    return QStringLiteral("localhost/3050:") + StoreLayout(m_workingDirectory).database();
}

void Tdm1::connect() {
    if (m_connection)
        return;
    const firebird::Client& client =
        firebird::Client::load({m_workingDirectory, m_systemClientLibrary});
    m_connection.emplace(firebird::attachStore(client, databaseName(),
                                               firebird::administratorPassword(m_workingDirectory)),
                         transactionParameters());
}

void Tdm1::closeConnection() {
    if (!m_connection)
        return;
    // Taken out first, so that a failed commit still ends in a (quiet) rollback and detach.
    std::optional<Connection> closing = std::exchange(m_connection, std::nullopt);
    closing->ibt1.commit();
    closing->ib1.detach();
}

void Tdm1::recordLastBackup(const QDateTime& moment) {
    connect();
    // Dropping the connection rolls its transaction back and detaches, quietly.
    auto dropOnFailure = qScopeGuard([this] { m_connection.reset(); });
    {
        Connection& c = *m_connection;
        firebird::Statement IBQuery1(c.ib1, c.ibt1,
                                     QByteArrayLiteral("UPDATE firmabilgi SET SONYEDEKTARIHI = ?"));
        const short type = IBQuery1.parameters().at(0).sqlType;
        if (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE) {
            IBQuery1.execute(c.ibt1, {firebird::toTimestamp(moment)});
        } else {
            const QString text = localeformat::timestampText(moment);
            const std::optional<QByteArray> encoded = cp1254::encode(text);
            if (!encoded)
                throw firebird::Error("timestamp text has no WIN1254 form: " + text.toStdString());
            IBQuery1.execute(c.ibt1, {*encoded});
        }
        c.ibt1.commitRetaining();
    }
    dropOnFailure.dismiss();
    closeConnection();
}
