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

// Appends to StoreLayout::logFile(databasePathText). Raises LogWriteError with the system's message
// when any step fails.
void CreateLogfile(const QString& databasePathText, const QDateTime& now, const QString& aLine);

} // namespace activitylog
