// Runs the backup and upload steps once in STORE (as the service does at a scheduled time) and
// prints the seconds of each stage: backup request, compression, upload.
#include "backup_service/core/backup_step.h"
#include "backup_service/core/data_module.h"
#include "backup_service/core/run_controller.h"
#include "backup_service/core/sftp_client.h"
#include "backup_service/core/store_identifier.h"
#include "backup_service/core/upload_step.h"
#include "backup_service/core/zip_writer.h"
#include "common/settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STORE_DIR\n", argv[0]);
        return 2;
    }
    QDir::setCurrent(QString::fromLocal8Bit(argv[1]));
    SystemClock clock;
    QStringList lines;
    StepEnvironment env;
    env.clock = &clock;
    env.addLine = [&](const QString& l) { lines << l; };
    env.processEvents = [] {};
    env.log = [](const QString&) {};
    env.gate = [] {};
    env.workingDirectory = QDir::currentPath();

    Tdm1 dm1(env.workingDirectory);
    TSFTPClient sftp;
    QElapsedTimer timer;
    double backupSeconds = 0;
    double zipSeconds = 0;
    double uploadSeconds = 0;
    std::unique_ptr<RunController> runs;

    RunController::Hooks h;
    h.gate = [] {};
    h.processEvents = [] {};
    h.firstTime = [] { return QString(); };
    h.secondTime = [] { return QString(); };
    h.setTimerEnabled = [](bool) {};
    h.pressStart = [] {};
    h.storeIdentifier = [&] {
        return storeid::fromSettings(SettingsFile(SettingsFile::pathIn(env.workingDirectory)));
    };
    h.backupStep = [&] {
        timer.start();
        BackupStep(env, dm1, [&](const QString& archive, const QString& source) {
            backupSeconds = timer.nsecsElapsed() / 1e9;
            QElapsedTimer z;
            z.start();
            const bool ok = CreateZipfile(archive, source);
            zipSeconds = z.nsecsElapsed() / 1e9;
            return ok;
        }).run(runs->storeIdentifier());
    };
    h.uploadStep = [&] {
        UploadStep::Dependencies d;
        d.env = env;
        d.runs = runs.get();
        d.sftp = &sftp;
        d.isOnline = [] { return true; };
        d.recordLastBackup = [&](const QDateTime& t) { dm1.recordLastBackup(t); };
        d.authFailed = [](bool& go) { go = false; };
        d.cantChangeStartDir = [](bool& go) { go = false; };
        d.keybdInteractive = [](QString&) {};
        d.transferProgress = [](const QString&, quint64, quint64) {};
        QElapsedTimer u;
        u.start();
        UploadStep(std::move(d)).BitBtn3Click();
        uploadSeconds = u.nsecsElapsed() / 1e9;
    };
    h.status = [&](const QString& m) { lines << m; };
    runs = std::make_unique<RunController>(std::move(h));
    try {
        runs->BitBtn4Click();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run failed: %s\n", e.what());
        return 1;
    }
    if (!lines.last().endsWith(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi"))) {
        std::fprintf(stderr, "run did not complete:\n%s\n", qPrintable(lines.join(u'\n')));
        return 1;
    }
    std::printf("backup %.3f\nzip %.3f\nupload %.3f\n", backupSeconds, zipSeconds, uploadSeconds);
    return 0;
}
