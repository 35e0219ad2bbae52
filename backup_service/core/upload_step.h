#pragma once

#include "backup_service/core/retry_schedule.h"
#include "backup_service/core/run_context.h"
#include "cloud/remote_store.h"
#include "cloud/slot_names.h"
#include "cloud/slot_replace.h"

#include <QString>
#include <chrono>
#include <functional>

class RunController;
class SettingsSnapshot;
class LastBackupRecord;

// The upload step ("Buluta Yükle"): sends db/<id>.zip to /var/sftp/<id>-<slot>.zip on the cloud
// server (see SlotReplace for how the slot file is replaced) and records the time of the last
// good backup in the store database.
//
// With recipients in BULUT/ALICI the archive goes encrypted to them (age), made while it is sent,
// as /var/sftp/<id>-<slot>.zip.age; one that does not parse fails the step before it connects, and
// no failure of the encryption ever lets the plain archive go instead. Once the slot's new copy is
// in place, its copy of the other form is removed (a failure there is a log line: the upload
// stands, and the next one tries again).
//
// When the line drops or a busy server drops the connection, while connecting or anywhere in the
// transfer and the replace, the step waits (about 5 s, 30 s, then 120 s: RetrySchedule) and
// connects again, up to BULUT/YENIDEN_DENEME times in the run, and goes on from what the server
// already holds. An answer of the server (a refused login, another host key, a refused write) is
// not tried again.
//
// Errors: the store's CloudErrors are reported as status lines, and a failed connection or
// transfer also as the log line "Buluta Yükleme Başarısız: " + the message; a missing archive, a
// missing library and errors of the closing sequence leave by exception.
class UploadStep {
public:
    // Waits before another try; may raise (RunStopped) to end the run instead.
    using RetryWait = std::function<void(std::chrono::seconds)>;

    // Without a wait of its own the step waits on the clock of the machine, letting events
    // through all the while (a stop asked for meanwhile ends the wait); without a draw, the
    // waits' spread comes from the system's generator.
    UploadStep(const RunContext& context, const SettingsSnapshot& settings, RunController& runs,
               RemoteStore& store, LastBackupRecord& record, RetryWait wait = {},
               RetrySchedule::Draw draw = {});

    // True exactly when the archive reached the server complete and took the slot file's place.
    bool run();
    // Why the last run returned false, as its status line says it without " - "; empty
    // after a completed upload and when an error left by exception.
    const QString& failure() const { return m_failure; }

    // Test seam: raised before each request of the replace that changes names on the server.
    std::function<void(SlotReplace::Step)> onReplaceStep;

private:
    // One status line and one log line for the next try, then the wait.
    void waitBeforeRetry(const QString& why, int retries);
    // The replace's Resume: the wait and the connection again; a connection the line failed
    // uses up a try, and after the last one (or any other failure) it passes on.
    bool reconnect(const QString& failure, const RemoteLogin& login, int retries);
    void removeOtherForm(int slot, slotnames::Form form);

    const RunContext& m_context;
    const SettingsSnapshot& m_settings;
    RunController& m_runs;
    RemoteStore& m_store;
    LastBackupRecord& m_record;
    RetryWait m_wait;
    RetrySchedule m_schedule;
    QString m_failure;
    int m_attempt = 0;
};
