#include "cloud/archive_check.h"

#include "cloud/archive_inspect.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

QByteArray readAt(QFile& file, qint64 offset, qint64 size) {
    if (!file.seek(offset))
        return {};
    return file.read(size);
}

} // namespace

bool archiveHoldsFile(const QString& archivePath, const QString& sourcePath) {
    const QFileInfo source(sourcePath);
    QFile archive(archivePath);
    if (!source.isFile() || !archive.open(QIODevice::ReadOnly))
        return false;
    // The same head and tail the cloud report reads over SFTP.
    const qint64 size = archive.size();
    const qint64 tailSize = std::min<qint64>(size, archiveinspect::kTailBytes);
    const QByteArray head = readAt(archive, 0, std::min<qint64>(size, archiveinspect::kHeadBytes));
    const QByteArray tail = readAt(archive, size - tailSize, tailSize);
    const archiveinspect::Finding finding =
        archiveinspect::inspect(quint64(size), head, tail, source.fileName().toUtf8());
    return finding.shape == archiveinspect::Shape::Sound &&
           finding.uncompressedSize == quint64(source.size());
}
