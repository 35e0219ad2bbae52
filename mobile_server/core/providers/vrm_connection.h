#pragma once

#include "common/firebird_client.h"

#include <QString>
#include <optional>

// Where a session's database connection goes: the window's Label2 (database server host) and
// Label4 (database path) as they read after start-up.
struct DatabaseTarget {
    QString server;
    QString database;
};

// Shows a connection failure of a module's creation on the server machine. Called on the
// session's thread; the implementation hands the text to the user-interface thread and returns
// without waiting, so no session is held up by a box nobody closes.
class ConnectionFailureReport {
public:
    virtual ~ConnectionFailureReport() = default;
    virtual void connectionFailed(const QString& text) = 0;
};

// The text of an application error box: a full stop is added when the last character comes
// after "." in character order.
QString withFullStop(const QString& text);

// VrmConnection of a server module with its two transactions: the module's own attachment to the
// store database, opened at the module's creation and, after a failure there, on demand by the
// first dataset operation. A request that finds the connection lost (the database server
// restarted, the attachment shut down) fails with that error and closes the connection, so the
// next request opens it again.
//
// Errors: attachment() and the transactions raise protocol::RequestError (OperationFailed) with
// the database's own text.
class VrmConnection {
public:
    struct Settings {
        // The folder of qdayarlar.ini, whose [BAGLANTI] DB_SIFRE is SYSDBA's password.
        QString workingDirectory;
        firebird::LibraryLocation library;
        ConnectionFailureReport* report = nullptr;
    };

    explicit VrmConnection(Settings settings);
    ~VrmConnection();
    VrmConnection(const VrmConnection&) = delete;
    VrmConnection& operator=(const VrmConnection&) = delete;

    // DSServerModuleCreate's part: closes, takes `target` and opens; a failure is reported on
    // the server machine and leaves the connection closed.
    void openAtCreation(const DatabaseTarget& target);

    // Opens the connection when it is closed.
    firebird::Attachment& attachment();
    // Read-only, read committed: cursors held open between requests run here, since Firebird
    // lets such a transaction stand without holding back garbage collection.
    firebird::Transaction& readTransaction();
    // FDTransaction1: read committed, read-write, no waiting for locks; started when none runs.
    firebird::Transaction& FDTransaction1();
    void commitUpdates();
    // Quietly: it runs where another error is on its way to the client.
    void rollbackUpdates() noexcept;

    // Raises the RequestError of a failed database call; a lost connection is closed first.
    [[noreturn]] void failed(const firebird::Error& e);
    static bool isLost(const firebird::Error& e);
    // Counts the closings: a statement prepared before the last one is stale.
    quint64 generation() const { return m_generation; }

private:
    void open();
    void close() noexcept;
    // slot's transaction, started on the attachment when none runs.
    firebird::Transaction& started(std::optional<firebird::Transaction>& slot, bool readOnly);

    Settings m_settings;
    DatabaseTarget m_target;
    // Declared before the transactions: they are released first.
    std::optional<firebird::Attachment> m_attachment;
    std::optional<firebird::Transaction> m_read;
    std::optional<firebird::Transaction> m_update;
    quint64 m_generation = 0;
};
