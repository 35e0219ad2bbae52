#include "backup_service/core/run_controller.h"

#include "cloud/store_identifier.h"
#include "common/clock.h"

#include <QScopeGuard>
#include <exception>

void RunController::tick(const QDateTime& now) {
    m_context.view.gate();
    // 24-hour HH:MM whatever the locale: a 12-hour format would never match "18:50".
    const QString clock = localeformat::clockText(now);
    const QString minute = now.date().toString(Qt::ISODate) + u' ' + clock;
    if (m_running) {
        // A tick nested in a manual run: its press would be refused, and the schedule is left
        // as it is.
        if (clock == m_context.view.firstTime() || clock == m_context.view.secondTime())
            m_context.status(busyMessage());
        return;
    }
    if (clock == m_context.view.firstTime() && !m_busy)
        startScheduledRun(1, minute);
    if (clock == m_context.view.secondTime() && !m_busy)
        startScheduledRun(2, minute);
}

void RunController::startScheduledRun(int slot, const QString& minute) {
    QString& startedIn = m_startedIn[static_cast<size_t>(slot - 1)];
    if (startedIn == minute)
        return;
    startedIn = minute;
    m_context.view.setScheduleEnabled(false);
    m_slot = slot;
    m_busy = true;
    // Re-arm whatever the run's outcome: one failed run must not stop every later backup.
    const auto rearm = qScopeGuard([this] {
        m_busy = false;
        m_context.view.setScheduleEnabled(true);
    });
    runSequence();
}

void RunController::transferCompleted() {
    m_busy = false;
    m_context.view.setScheduleEnabled(true);
}

void RunController::runSequence() {
    m_context.view.gate();
    if (m_running) {
        m_context.status(busyMessage());
        return;
    }
    m_running = true;
    const auto done = qScopeGuard([this] {
        m_running = false;
        m_storeIdentifier.clear();
    });
    const auto id = m_steps.storeIdentifier();
    if (!id) {
        m_context.status(storeid::invalidMessage());
        return;
    }
    m_storeIdentifier = *id;
    m_backupFailed = false;
    m_context.view.letEventsThrough();

    std::exception_ptr backupError;
    try {
        m_steps.backupStep();
    } catch (const RunStopped&) {
        throw;
    } catch (...) {
        backupError = std::current_exception();
        m_backupFailed = true;
    }
    // The upload runs in every case; its own error replaces the backup's.
    m_steps.uploadStep();
    if (backupError)
        std::rethrow_exception(backupError);
}
