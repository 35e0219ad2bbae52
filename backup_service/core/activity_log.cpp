#include "backup_service/core/activity_log.h"
#include "common/store_layout.h"

#include "common/unique_fd.h"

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

} // namespace

void CreateLogfile(const QString& databasePathText, const QDateTime& now, const QString& aLine) {
    const QString path = StoreLayout::logFile(databasePathText);
    const QByteArray line =
        (localeformat::timestampText(now) + QStringLiteral(" : ") + aLine + QStringLiteral("\r\n"))
            .toLocal8Bit();
    UniqueFd file(::open(QFile::encodeName(path).constData(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!file)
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
    if (file.close() != 0)
        fail(path, "cannot close", errno);
}

} // namespace activitylog
