#pragma once

#include "common/unique_fd.h"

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

Q_SIGNALS:
    // The signal's name, "SIGTERM" or "SIGINT".
    void received(const QString& name);

private:
    void readPending();

    // Declared after the descriptor it watches, so it goes first.
    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
