#pragma once

#include "backup_service/core/run_context.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <exception>
#include <optional>

// A stop asked for from outside (SIGTERM, SIGINT) reached a point of the run that lets events
// through: the run ends there, and nothing after that point is done.
class RunStopped : public std::exception {
public:
    const char* what() const noexcept override { return "run stopped"; }
};

// The two steps of a run, as the run sequence calls them.
class RunSteps {
public:
    virtual ~RunSteps() = default;
    // The store identifier for this run, nullopt when the setting is unusable.
    virtual std::optional<QString> storeIdentifier() = 0;
    // The backup step; its failure leaves by exception.
    virtual void backupStep() = 0;
    // The upload step.
    virtual void uploadStep() = 0;
};

// The twice-daily schedule and the run sequence behind "Başla": the busy flag, the backup slot
// and the state of the run in progress. All calls come from the UI thread, nested ones included.
class RunController {
public:
    static QString busyMessage() {
        return QStringLiteral(" - Devam eden bir yedekleme var, yeni işlem başlatılmadı.");
    }

    RunController(const RunContext& context, RunSteps& steps)
        : m_context(context), m_steps(steps) {}

    // A tick of the 30-second timer.
    void tick(const QDateTime& now);
    // The run sequence; the error it passes on leaves by exception.
    void runSequence();

    int slot() const { return m_slot; }
    bool busy() const { return m_busy; }
    bool running() const { return m_running; }
    // Valid while a run is in progress.
    const QString& storeIdentifier() const { return m_storeIdentifier; }
    // Whether the backup step of the run in progress ended with an error.
    bool backupFailed() const { return m_backupFailed; }

    // Called by the upload step after a completed transfer: the schedule is armed again.
    void transferCompleted();

private:
    void startScheduledRun(int slot, const QString& minute);

    const RunContext& m_context;
    RunSteps& m_steps;
    int m_slot = 1;
    bool m_busy = false;
    bool m_running = false;
    bool m_backupFailed = false;
    QString m_storeIdentifier;
    // The minute (date and HH:MM) in which each slot last started: a run shorter than the
    // 30-second tick must not be followed by the same slot again in the same minute.
    std::array<QString, 2> m_startedIn;
};
