#pragma once

#include "cloud/remote_store.h"
#include "common/firebird_restore.h"
#include "tools/qdgeriyukle/slot_archives.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A restore step that failed: the message says which step and why, in the operator's words.
class RestoreFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Gets a store's database back from a backup archive: lists the store's slot archives on the
// cloud server, downloads one (host key checked as the upload checks it), decrypts it when it is
// an encrypted copy (every chunk authenticated before the archive is looked at), checks the archive
// (every CRC, exactly one entry 2013.fbk), has the local Firebird server restore it into a new
// database under a temporary name beside the target, validates it, counts the rows of every
// table and only then puts it under the target's name. Every file it made is removed on
// failure; the target is never left half-restored.
class RestoreJob {
public:
    struct Options {
        QString settingsFile;                // qdayarlar.ini of the store
        QString target;                      // the database to create
        std::optional<QString> localArchive; // skips the cloud server
        std::optional<int> slot;             // otherwise the newest slot archive
        std::optional<QString> identityFile; // age identities that open encrypted copies
        bool replace = false;
        std::string systemClientLibrary = firebird::LibraryLocation::kSystemLibrary;
    };

    struct Summary {
        QString archive;
        quint64 archiveSize = 0;
        // The plain archive's size when the archive was encrypted.
        std::optional<quint64> decryptedSize;
        quint64 backupSize = 0;
        double restoreSeconds = 0;
        double validationSeconds = 0;
        // Rows of every table of the restored database, counted there.
        firebirdrestore::TableRows rows;
    };

    // Lines for the operator (steps, server output) and the download's progress.
    std::function<void(const QString&)> say = [](const QString&) {};
    std::function<void(quint64 done, quint64 total)> downloadProgress = [](quint64, quint64) {};
    // Test seam: runs between the download and the decryption or the archive check.
    std::function<void(const QString& archive)> afterDownload = [](const QString&) {};

    explicit RestoreJob(Options options);

    // The store's slot archives on the cloud server, newest first.
    std::vector<CloudArchive> listCloudArchives();
    // Raises RestoreFailure.
    Summary run();

    // Test seam: the store the job reaches the cloud server through.
    std::function<std::unique_ptr<RemoteStore>()> openStore = [] { return newCloudStore(); };

private:
    // A connected store; raises RestoreFailure.
    std::unique_ptr<RemoteStore> connect();
    std::vector<CloudArchive> list(RemoteStore& store);

    Options m_options;
    QString m_storeFolder;
    // Nobody sits at a restore: a refused login is final.
    UnattendedLogin m_questions;
};
