#pragma once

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

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // The message for a second start in the same folder.
    static QString alreadyRunningMessage();

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};
