#pragma once

#include "backup_service/core/run_context.h"

#include <QString>

class RunController;
class SettingsSnapshot;
class TSFTPClient;
class LastBackupRecord;

// The upload step ("Buluta Yükle"): sends db/<id>.zip to /var/sftp/<id>-<slot>.zip on the cloud
// server (see TSFTPClient::PutReplacing for how the slot file is replaced) and records the time
// of the last good backup in the store database.
//
// Errors: the client's ESSH2Exceptions are reported as status lines, and a failed connection or
// transfer also as the log line "Buluta Yükleme Başarısız: " + the message; a missing archive, a
// missing library and errors of the closing sequence leave by exception.
class UploadStep {
public:
    UploadStep(const RunContext& context, const SettingsSnapshot& settings, RunController& runs,
               TSFTPClient& sftp, LastBackupRecord& record)
        : m_context(context), m_settings(settings), m_runs(runs), m_sftp(sftp), m_record(record) {}

    // True exactly when the archive reached the server complete and took the slot file's place.
    bool run();
    // Why the last run returned false, as its status line says it without " - "; empty
    // after a completed upload and when an error left by exception.
    const QString& failure() const { return m_failure; }

private:
    const RunContext& m_context;
    const SettingsSnapshot& m_settings;
    RunController& m_runs;
    TSFTPClient& m_sftp;
    LastBackupRecord& m_record;
    QString m_failure;
};
