#pragma once

#include "common/firebird_client.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>

// Data module dm1: the store-database connection ib1 (Firebird client, lc_ctype WIN1254, user
// SYSDBA with the DB_SIFRE password), its transaction ibt1 (read committed, record version, no
// wait; commit retaining) and the bookkeeping update that the upload step runs through IBQuery1.
//
// Errors: firebird::Error with the library's texts, firebird::MissingSettingError for DB_SIFRE.
// Where the upload step records the moment of the store's last complete backup.
class LastBackupRecord {
public:
    virtual ~LastBackupRecord() = default;
    virtual void recordLastBackup(const QDateTime& moment) = 0;
};

class Tdm1 : public LastBackupRecord {
public:
    explicit Tdm1(QString workingDirectory,
                  std::string systemClientLibrary = firebird::LibraryLocation::kSystemLibrary);

    // "localhost/3050:" + working directory + "/db/2013.VRM"
    QString databaseName() const;
    bool connected() const { return m_connection.has_value(); }

    // ib1.Open: attaches and starts ibt1; nothing when the connection is open.
    void connect();
    // ib1.Close: commits and detaches; nothing when the connection is closed.
    void closeConnection();

    // Connects, sets SONYEDEKTARIHI of every firmabilgi row, commits retaining and disconnects.
    // A text column receives the timestamp text of `moment`, bound as a parameter. A TIMESTAMP or
    // DATE column receives `moment` itself: the server would read the Turkish text "05-12-2026"
    // as May 12 and refuse "13-12-2026". A failure rolls back and detaches before it is passed
    // on: nothing is left open on the live store database.
    void recordLastBackup(const QDateTime& moment) override;

private:
    struct Connection {
        Connection(firebird::Attachment attachment, const QByteArray& transactionParameters);
        // Torn down in reverse: the transaction before the attachment.
        firebird::Attachment ib1;
        firebird::Transaction ibt1;
    };

    QString m_workingDirectory;
    std::string m_systemClientLibrary;
    std::optional<Connection> m_connection;
};
