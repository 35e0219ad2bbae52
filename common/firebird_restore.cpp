#include "common/firebird_restore.h"

#include "common/cp1254.h"
#include "common/firebird_backup.h"
#include "common/firebird_parameters.h"
#include "common/firebird_store.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

namespace firebirdrestore {

namespace {

// The one integer of a one-row query such as COUNT(*).
quint64 countOf(firebird::Attachment& attachment, firebird::Transaction& transaction,
                const QByteArray& sql) {
    firebird::Statement statement(attachment, transaction, sql);
    statement.open(transaction, {});
    if (!statement.fetch())
        throw firebird::Error("no row from: " + sql.toStdString());
    const firebird::Value value = statement.value(0);
    const auto* count = std::get_if<firebird::Scaled>(&value);
    if (!count || count->scale != 0 || count->value < 0)
        throw firebird::Error("no count from: " + sql.toStdString());
    const quint64 rows = quint64(count->value);
    statement.close();
    return rows;
}

QByteArray snapshotReadOnly() {
    return firebird::ParameterBuffer()
        .add(isc_tpb_version3)
        .add(isc_tpb_read)
        .add(isc_tpb_concurrency)
        .add(isc_tpb_nowait)
        .bytes();
}

// isc_spb_options with its four-byte little-endian value.
QByteArray withOptions(QByteArray request, quint32 options) {
    request.append(char(isc_spb_options));
    char value[4];
    qToLittleEndian(options, value);
    request.append(value, 4);
    return request;
}

} // namespace

QByteArray restoreRequest(const QByteArray& backupFile, const QByteArray& database, bool replace) {
    return withOptions(firebird::ParameterBuffer()
                           .add(isc_action_svc_restore)
                           .addLongText(isc_spb_bkp_file, backupFile)
                           .addLongText(isc_spb_dbname, database)
                           .add(isc_spb_verbose)
                           .bytes(),
                       replace ? isc_spb_res_replace : isc_spb_res_create);
}

QByteArray validationRequest(const QByteArray& database) {
    return withOptions(firebird::ParameterBuffer()
                           .add(isc_action_svc_repair)
                           .addLongText(isc_spb_dbname, database)
                           .bytes(),
                       isc_spb_rpr_validate_db | isc_spb_rpr_full);
}

void VerboseTableRows::add(const QString& line) {
    // The server writes "gbak:" before each line and a blank after it.
    static const QRegularExpression table(
        QStringLiteral("^gbak:\\s*(?:writing data for table|restoring table|restoring data for "
                       "table) (.+?)\\s*$"));
    static const QRegularExpression records(
        QStringLiteral("^gbak:\\s*(\\d+) records (?:written|restored)\\s*$"));
    if (const auto match = table.match(line); match.hasMatch()) {
        m_current = match.captured(1);
        m_rows.try_emplace(*m_current, 0);
        return;
    }
    // Long tables report along the way; the last figure is the table's.
    if (const auto match = records.match(line); match.hasMatch() && m_current)
        m_rows[*m_current] = match.captured(1).toULongLong();
}

QString quotedIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

TableRows countRows(const firebird::Client& client, const QString& database,
                    const QString& password, const TableRows& tables) {
    firebird::Attachment attachment = firebird::attachStore(client, database, password);
    TableRows counted;
    {
        firebird::Transaction transaction(attachment, snapshotReadOnly());
        for (const auto& [table, reported] : tables) {
            // The connection speaks WIN1254, so the statement's text does too.
            const auto sql =
                cp1254::encode(QStringLiteral("select count(*) from ") + quotedIdentifier(table));
            if (!sql)
                throw firebird::Error("table name without a WIN1254 form: " + table.toStdString());
            counted[table] = countOf(attachment, transaction, *sql);
        }
        transaction.commit();
    }
    attachment.detach();
    return counted;
}

quint64 otherAttachments(const firebird::Client& client, const QString& database,
                         const QString& password) {
    firebird::Attachment attachment = firebird::attachStore(client, database, password);
    quint64 others = 0;
    {
        firebird::Transaction transaction(attachment, snapshotReadOnly());
        others = countOf(
            attachment, transaction,
            QByteArrayLiteral("select count(*) from mon$attachments where mon$attachment_id <> "
                              "current_connection and mon$system_flag = 0"));
        transaction.commit();
    }
    attachment.detach();
    return others;
}

} // namespace firebirdrestore

namespace {

void runService(const firebird::Client& client, const FirebirdRestoreRequest& request,
                const QByteArray& action) {
    firebirdbackup::runService(client, request.host, request.userName, request.password, action,
                               request.progress);
}

} // namespace

void runFirebirdRestore(const firebird::Client& client, const FirebirdRestoreRequest& request) {
    runService(client, request,
               firebirdrestore::restoreRequest(QFile::encodeName(request.backupFile),
                                               QFile::encodeName(request.database),
                                               request.replace));
}

void runFirebirdValidation(const firebird::Client& client, const FirebirdRestoreRequest& request) {
    runService(client, request,
               firebirdrestore::validationRequest(QFile::encodeName(request.database)));
}
