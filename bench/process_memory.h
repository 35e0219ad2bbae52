#pragma once

// The process's own memory as the kernel reports it, for the benches that measure what a step
// adds to a running program.
#include <QByteArray>
#include <QFile>

namespace benchmemory {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long statusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts the peak resident set afresh, so the next reading shows the following step's own peak.
inline void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace benchmemory
