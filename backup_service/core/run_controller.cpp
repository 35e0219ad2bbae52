#include "backup_service/core/run_controller.h"

#include "backup_service/core/store_identifier.h"

#include <QScopeGuard>
#include <exception>

void RunController::Timer1Timer(const QDateTime& now) {
    m_hooks.gate();
    const QString clock = m_hooks.longTime(now).left(5);
    if (m_running) {
        // A tick nested in a manual run: its press would be refused, and the schedule is left
        // as it is.
        if (clock == m_hooks.firstTime() || clock == m_hooks.secondTime())
            m_hooks.status(busyMessage());
        return;
    }
    if (clock == m_hooks.firstTime() && !m_busy)
        startScheduledRun(1);
    if (clock == m_hooks.secondTime() && !m_busy)
        startScheduledRun(2);
}

void RunController::startScheduledRun(int slot) {
    m_hooks.setTimerEnabled(false);
    m_slot = slot;
    m_busy = true;
    // Re-arm whatever the run's outcome: one failed run must not stop every later backup.
    const auto rearm = qScopeGuard([this] {
        m_busy = false;
        m_hooks.setTimerEnabled(true);
    });
    m_hooks.pressStart();
}

void RunController::transferCompleted() {
    m_busy = false;
    m_hooks.setTimerEnabled(true);
}

void RunController::BitBtn4Click() {
    m_hooks.gate();
    if (m_running) {
        m_hooks.status(busyMessage());
        return;
    }
    m_running = true;
    const auto done = qScopeGuard([this] {
        m_running = false;
        m_storeIdentifier.clear();
    });
    const auto id = m_hooks.storeIdentifier();
    if (!id) {
        m_hooks.status(storeid::invalidMessage());
        return;
    }
    m_storeIdentifier = *id;
    m_backupFailed = false;
    m_hooks.processEvents();

    std::exception_ptr backupError;
    try {
        m_hooks.backupStep();
    } catch (...) {
        backupError = std::current_exception();
        m_backupFailed = true;
    }
    // The upload runs in every case; its own error replaces the backup's.
    m_hooks.uploadStep();
    if (backupError)
        std::rethrow_exception(backupError);
}
