#pragma once

#include "backup_service/core/step_environment.h"

#include <QDateTime>
#include <QString>
#include <functional>

class QFile;
class RunController;
class TSFTPClient;

// The upload step ("Buluta Yükle"): sends db/<id>.zip to /var/sftp/<id>-<slot>.zip on the cloud
// server and records the time of the last good backup in the store database.
//
// Errors: the client's ESSH2Exceptions are reported as status lines; a missing archive, a missing
// library and errors of the closing sequence leave by exception.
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

    void BitBtn3Click();

private:
    // Uploads under a temporary name, checks the size, then puts it in place of the slot file.
    void transfer(QFile& archive, const QString& remoteName);

    Dependencies m_deps;
};
