#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <exception>
#include <functional>
#include <optional>

// A stop asked for from outside (SIGTERM, SIGINT) reached a point of the run that lets events
// through: the run ends there, and nothing after that point is done.
class RunStopped : public std::exception {
public:
    const char* what() const noexcept override { return "run stopped"; }
};

// The twice-daily schedule and the run sequence behind "Başla". Plain logic: the window supplies
// its controls and steps as hooks. All calls come from the UI thread, nested ones included.
class RunController {
public:
    struct Hooks {
        std::function<void()> gate;
        std::function<void()> processEvents;
        // Current texts of the two time fields.
        std::function<QString()> firstTime;
        std::function<QString()> secondTime;
        std::function<void(bool)> setTimerEnabled;
        // A press of "Başla" in code; normally calls BitBtn4Click.
        std::function<void()> pressStart;
        // The store identifier for this run, nullopt when the setting is unusable.
        std::function<std::optional<QString>()> storeIdentifier;
        std::function<void()> backupStep;
        std::function<void()> uploadStep;
        std::function<void(const QString&)> status;
    };

    static QString busyMessage() {
        return QStringLiteral(" - Devam eden bir yedekleme var, yeni işlem başlatılmadı.");
    }

    explicit RunController(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // A tick of the 30-second timer.
    void Timer1Timer(const QDateTime& now);
    // The run sequence; the error it passes on leaves by exception.
    void BitBtn4Click();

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

    Hooks m_hooks;
    int m_slot = 1;
    bool m_busy = false;
    bool m_running = false;
    bool m_backupFailed = false;
    QString m_storeIdentifier;
    // The minute (date and HH:MM) in which each slot last started: a run shorter than the
    // 30-second tick must not be followed by the same slot again in the same minute.
    std::array<QString, 2> m_startedIn;
};
