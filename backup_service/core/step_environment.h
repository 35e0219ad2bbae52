#pragma once

#include "common/clock.h"

#include <QString>
#include <functional>

// What a step of a run needs from the window around it. The window passes its real status list,
// log and event loop; tests pass their own.
struct StepEnvironment {
    const Clock* clock = nullptr;
    // Appends one full line to the status list.
    std::function<void(const QString&)> addLine;
    // Lets the window process pending events (repaint, clicks, timer ticks).
    std::function<void()> processEvents;
    // Appends a milestone to the activity log; raises on failure.
    std::function<void(const QString&)> log;
    // The server-machine gate: returns only on the database server machine.
    std::function<void()> gate;
    QString workingDirectory;

    // A status line: the timestamp text followed by a message that begins with " - ".
    void status(const QString& message) const {
        addLine(localeformat::timestampText(clock->now()) + message);
    }
};
