#pragma once

#include "common/clock.h"

#include <QString>
#include <functional>
#include <mutex>

// The operations view of the server: one line per session opened, closed or refused, each on
// standard error and appended to Mobil_Log.txt beside the settings file (CR LF line ends).
// Lines carry peer addresses, user names and durations; never a password or an SQL value.
// Written from every session's thread. The file is opened for each line, as the backup service's
// log is: logrotate may move it away, and the next line starts a new one.
class OperationsLog {
public:
    static constexpr char kFileName[] = "Mobil_Log.txt";

    // errorLine: where the lines (and a note that the file cannot be written) go on standard error.
    OperationsLog(const QString& workingDirectory, const Clock& clock,
                  std::function<void(const QString&)> errorLine);

    QDateTime now() const { return m_clock.now(); }
    // Writes "<timestamp text> <event>".
    void write(const QString& event);

private:
    const Clock& m_clock;
    const std::function<void(const QString&)> m_errorLine;
    std::mutex m_mutex;
    const QString m_path;
    bool m_fileFailed = false;
};
