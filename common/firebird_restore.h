#pragma once

#include "common/firebird_client.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <optional>

// A restore of a backup file into a new database, and a validation of a database, both done by
// the Firebird server itself (services API): the server reads the backup file and writes the
// database, so both lie where the server's user (firebird) may read and write.
struct FirebirdRestoreRequest {
    QString host = QStringLiteral("localhost");
    QString userName = QStringLiteral("SYSDBA");
    QString password;
    QString backupFile; // path on the server
    QString database;   // path on the server; page size and character set come from the backup
    // Replace an existing database; the server refuses while anyone is attached to it.
    bool replace = false;
    // Receives every line of the verbose output.
    std::function<void(const QString&)> progress;
};

// Attaches to host + ":service_mgr", restores, reads the output to its end and detaches. Raises
// firebird::Error with the server's texts (an existing database without replace, a damaged
// backup file, a folder the server may not write).
void runFirebirdRestore(const firebird::Client& client, const FirebirdRestoreRequest& request);

// Full validation of the database (as gfix -v -full); the server needs it to itself. Raises
// firebird::Error with the server's summary when it finds errors.
void runFirebirdValidation(const firebird::Client& client, const FirebirdRestoreRequest& request);

namespace firebirdrestore {
// The request buffers: restore (backup file, database, verbose, options create or replace) and
// repair with the validation options.
QByteArray restoreRequest(const QByteArray& backupFile, const QByteArray& database, bool replace);
QByteArray validationRequest(const QByteArray& database);

// Rows per table as the verbose output of a backup or a restore reports them.
using TableRows = std::map<QString, quint64>;

// Follows the verbose lines of a backup ("writing data for table X", "N records written") or of
// a restore ("restoring table X", "restoring data for table X", "N records restored"). Every
// table the output names is counted, a table without data with 0 rows.
class VerboseTableRows {
public:
    void add(const QString& line);
    const TableRows& rows() const { return m_rows; }

private:
    TableRows m_rows;
    std::optional<QString> m_current;
};

// COUNT(*) of each table of `tables` in the database (as the client library names it,
// "host:path"), in one read-only snapshot. Raises firebird::Error.
TableRows countRows(const firebird::Client& client, const QString& database,
                    const QString& password, const TableRows& tables);
// Attachments to the database other than the one asking.
quint64 otherAttachments(const firebird::Client& client, const QString& database,
                         const QString& password);
// The table name as a quoted SQL identifier.
QString quotedIdentifier(const QString& name);
} // namespace firebirdrestore
