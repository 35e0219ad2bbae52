#include "backup_service/core/instance_lock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>

std::optional<InstanceLock> InstanceLock::acquire(const QString& directory) {
    const QByteArray path = QFile::encodeName(directory + u'/' + QString::fromLatin1(kFileName));
    UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), path.toStdString());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::nullopt;
        throw std::system_error(errno, std::generic_category(), path.toStdString());
    }
    return InstanceLock(std::move(fd));
}

QString InstanceLock::alreadyRunningMessage() {
    return QStringLiteral("Bu klasörde Quendra Bulut Yedek Servisi zaten çalışıyor. "
                          "Program sonlandırılacak");
}
