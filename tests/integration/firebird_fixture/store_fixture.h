#pragma once

#include "support/test_environment.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace fbtest {

// SYSDBA's password on the local test server (tests/fixtures/servers.ini).
QString serverPassword();

struct Output {
    int exitCode = -1;
    QString text; // stdout and stderr
};

Output run(const QString& program, const QStringList& arguments);
// isql-fb as SYSDBA on localhost:<database>, UTF-8 on the wire.
Output isql(const QString& database, const QString& sql);
// One value of a one-row, one-column query, blanks trimmed; "<null>" for NULL.
QString isqlValue(const QString& database, const QString& sql);
// The verbose backup output of fbsvcmgr for the same request, line by line.
Output fbsvcmgrBackup(const QString& password, const QString& database, const QString& backup);

// Sockets this process holds open (a service or database connection keeps one to the server).
int openSockets();

using ::useTurkishLocale;

// A temporary store folder (the services' working directory) whose db/ folder the server's user
// may read and write. Removed with everything in it at destruction.
class StoreDirectory {
public:
    StoreDirectory();

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString database() const { return path() + QStringLiteral("/db/2013.VRM"); }
    QString backupFile() const { return path() + QStringLiteral("/db/2013.fbk"); }

    // qdayarlar.ini with [BAGLANTI] SUNUCU_IP=localhost and DB_SIFRE=password (no DB_SIFRE line
    // when nullopt).
    void writeSettings(const std::optional<QString>& password) const;
    // scripts/make-store-db <dir> <arguments>; empty text on success, the script's output else.
    QString makeStoreDb(const QStringList& arguments = {}) const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

} // namespace fbtest
