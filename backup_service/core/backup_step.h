#pragma once

#include "backup_service/core/data_module.h"
#include "backup_service/core/run_context.h"
#include "common/firebird_client.h"

#include <QString>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

// CreateZipfile(archivePath, sourcePath): packs one file; reports failure only by its result.
using CreateZipfileFunction = std::function<bool(const QString&, const QString&)>;

// The archive of this run was not written completely or does not hold this run's backup file:
// the run counts as failed, so the good copy on the cloud server is not replaced.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The backup was made but does not restore to the rows it reported (BULUT/DOGRULA=1).
class VerificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The backup step of a run: has the local Firebird server back up
// working directory + "/db/2013.VRM" into "/db/2013.fbk" and packs that file into
// "db/<store id>.zip", with its status lines and log lines.
class SettingsSnapshot;

class BackupStep {
public:
    BackupStep(const RunContext& context, Tdm1& dm1, CreateZipfileFunction createZipfile,
               std::string systemClientLibrary = firebird::LibraryLocation::kSystemLibrary);

    // Returns normally after a completed backup request packed into a complete archive.
    // When the request fails (server texts as firebird::Error, the client library as
    // firebird::LoadError, a missing DB_SIFRE as firebird::MissingSettingError), the file at
    // "db/2013.fbk" is still packed and the failure is raised afterwards. A completed request
    // whose archive is incomplete or stale raises ArchiveError.
    // With BULUT/DOGRULA=1 a completed request is verified before the packing: the backup file
    // is restored into a temporary database beside it, the row count of every table there is
    // compared with what the backup's verbose output reported, and the database is removed; a
    // failed restore or a mismatch raises VerificationError, the request's failure from then on.
    void run(const QString& storeId, const SettingsSnapshot& settings);

    // Test seam: runs between the backup and its verification, with the backup file's path.
    std::function<void(const QString&)> beforeVerification;

private:
    void requestBackup(const SettingsSnapshot& settings);
    void verify(const firebird::Client& client, const QString& password,
                const std::map<QString, quint64>& written);

    const RunContext& m_context;
    Tdm1& m_dm1;
    CreateZipfileFunction m_createZipfile;
    std::string m_systemClientLibrary;
};
