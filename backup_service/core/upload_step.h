#pragma once

#include "backup_service/core/step_environment.h"

#include <QDateTime>
#include <QString>
#include <functional>

class RunController;
class TSFTPClient;

// The upload step ("Buluta Yükle"): sends db/<id>.zip to /var/sftp/<id>-<slot>.zip on the cloud
// server (see TSFTPClient::PutReplacing for how the slot file is replaced) and records the time
// of the last good backup in the store database.
//
// Errors: the client's ESSH2Exceptions are reported as status lines, and a failed connection or
// transfer also as the log line "Buluta Yükleme Başarısız: " + the message; a missing archive, a
// missing library and errors of the closing sequence leave by exception.
class UploadStep {
public:
    struct Dependencies {
        StepEnvironment env;
        RunController* runs = nullptr;
        TSFTPClient* sftp = nullptr;
        std::function<bool()> isOnline;
        // Writes SONYEDEKTARIHI for the given moment.
        std::function<void(const QDateTime&)> recordLastBackup;
        // The window's handlers for the client's events.
        std::function<void(bool&)> authFailed;
        std::function<void(bool&)> cantChangeStartDir;
        std::function<void(QString&)> keybdInteractive;
        std::function<void(const QString&, quint64, quint64)> transferProgress;
    };

    static constexpr char kRemoteFolder[] = "/var/sftp/";

    explicit UploadStep(Dependencies deps) : m_deps(std::move(deps)) {}

    // True exactly when the archive reached the server complete and took the slot file's place.
    bool BitBtn3Click();
    // Why the last BitBtn3Click returned false, as its status line says it without " - "; empty
    // after a completed upload and when an error left by exception.
    const QString& failure() const { return m_failure; }

private:
    Dependencies m_deps;
    QString m_failure;
};
