#pragma once

#include "common/unique_fd.h"

#include <QString>
#include <optional>

// One backup service per store folder: two would write the same backup file and archive at
// overlapping times. An advisory lock on a file in the folder, held for the life of the process
// and released by the system however the process ends.
class InstanceLock {
public:
    static constexpr char kFileName[] = "qdyedek.lock";

    // The lock, or nullopt when another process holds it. Raises std::system_error when the lock
    // file cannot be opened.
    static std::optional<InstanceLock> acquire(const QString& directory);

    // The message for a second start in the same folder.
    static QString alreadyRunningMessage();

private:
    explicit InstanceLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};
