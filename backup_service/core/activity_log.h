#pragma once

#include "common/clock.h"

#include <QString>
#include <stdexcept>

class LogWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Yedek_Log.txt: one timestamped milestone line per call, appended and on disk when the call
// returns; the file is never held open, so it can be copied or removed between runs.
namespace activitylog {

// The folder cut out of the database path text (first 10 and last 11 characters dropped),
// followed directly by the file name; the bare name when the text has 21 characters or fewer.
QString pathFor(const QString& databasePathText);

// Raises LogWriteError with the system's message when any step fails.
void CreateLogfile(const QString& databasePathText, const QDateTime& now, const QString& aLine);

} // namespace activitylog
