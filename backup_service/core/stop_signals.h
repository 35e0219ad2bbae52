#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// SIGTERM and SIGINT as ordinary events of the UI thread. The Firebird client library installs
// handlers of its own for them that shut its connections down and leave the process running, so
// the signals are blocked in every thread (block() must run before any thread starts) and read
// from a signalfd instead: no library handler ever sees them.
class StopSignals : public QObject {
    Q_OBJECT
public:
    // Blocks SIGTERM and SIGINT in the calling thread; threads started later inherit the mask.
    static void block();

    // Requires block() first. Raises std::system_error when the signalfd cannot be made.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

Q_SIGNALS:
    // The signal's name, "SIGTERM" or "SIGINT".
    void received(const QString& name);

private:
    void readPending();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
