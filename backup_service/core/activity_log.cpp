#include "backup_service/core/activity_log.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace activitylog {

namespace {

[[noreturn]] void fail(const QString& path, const char* what, int error) {
    throw LogWriteError(
        QStringLiteral("%1 %2: %3")
            .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(error)))
            .toStdString());
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // The close's own result, which can report a deferred write error.
    int release() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

} // namespace

QString pathFor(const QString& databasePathText) {
    const qsizetype length = databasePathText.size();
    const QString folder = length > 21 ? databasePathText.mid(10, length - 21) : QString();
    return folder + QStringLiteral("Yedek_Log.txt");
}

void CreateLogfile(const QString& databasePathText, const QDateTime& now, const QString& aLine) {
    const QString path = pathFor(databasePathText);
    const QByteArray line =
        (localeformat::timestampText(now) + QStringLiteral(" : ") + aLine + QStringLiteral("\r\n"))
            .toLocal8Bit();
    FileDescriptor file(::open(QFile::encodeName(path).constData(),
                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0)
        fail(path, "cannot open", errno);
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(file.get(), line.constData() + written,
                                  static_cast<size_t>(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(path, "cannot write", n < 0 ? errno : ENOSPC);
        written += n;
    }
    if (::fsync(file.get()) != 0)
        fail(path, "cannot flush", errno);
    if (file.release() != 0)
        fail(path, "cannot close", errno);
}

} // namespace activitylog
