#include "tools/qdgeriyukle/archive_decryption.h"

#include "cloud/age/age_armor.h"
#include "cloud/age/age_decryptor.h"
#include "cloud/age/age_error.h"
#include "cloud/age/age_format.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

// The temporary file's name: the output's, a random part, then this.
const QString kTemporarySuffix = QStringLiteral(".cozuluyor");
constexpr qsizetype kRandomCharacters = 6;

[[noreturn]] void ioFailure(const QString& text) {
    throw AgeError(AgeError::Kind::Io, text);
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Gives the finished temporary file its name unless something already has it.
void linkInPlace(QTemporaryFile& temporary, const QString& path) {
    const QByteArray from = QFile::encodeName(temporary.fileName());
    const QByteArray to = QFile::encodeName(path);
    int result =
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    // A file system that cannot refuse in the same step (some network ones): looked at first.
    if (result != 0 && errno == EINVAL) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            errno = EEXIST;
        else
            result = std::rename(from.constData(), to.constData());
    }
    if (result != 0)
        ioFailure(QStringLiteral("%1 adı verilemedi: %2").arg(path, systemError(errno)));
    temporary.setAutoRemove(false);
}

} // namespace

bool isAgeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.peek(ageformat::versionPrefix.size()) == ageformat::versionPrefix ||
           agearmor::isArmored(file);
}

qint64 decryptToNewFile(const QString& encrypted, const std::vector<AgeIdentity>& identities,
                        const QString& plainPath) {
    const QFileInfo target(plainPath);
    if (target.exists() || target.isSymLink())
        ioFailure(QStringLiteral("Çıktı dosyası zaten var: %1. Üzerine yazılmaz.").arg(plainPath));
    QFile input(encrypted);
    if (!input.open(QIODevice::ReadOnly))
        ioFailure(
            QStringLiteral("Şifreli dosya açılamadı: %1: %2").arg(encrypted, input.errorString()));
    // Beside the target, so that the rename stays on one file system; 0600 as QTemporaryFile
    // makes it, since it holds the plain data of an encrypted copy.
    QTemporaryFile output(target.absoluteFilePath() + u'.' + QString(kRandomCharacters, u'X') +
                          kTemporarySuffix);
    if (!output.open())
        ioFailure(QStringLiteral("Geçici dosya oluşturulamadı: %1 klasöründe: %2")
                      .arg(target.absolutePath(), output.errorString()));
    const qint64 size = ageDecrypt(input, output, identities);
    // No fsync, as age -d: the rename guards against a copy that fails its checks, not against a
    // lost machine, and syncing doubled the time of a 200 MB decryption.
    if (!output.flush())
        ioFailure(QStringLiteral("Çözülen dosya yazılamadı: %1: %2")
                      .arg(output.fileName(), output.errorString()));
    linkInPlace(output, target.absoluteFilePath());
    return size;
}

bool isDecryptionLeftover(const QString& fileName, const QString& plainFileName) {
    return fileName.size() ==
               plainFileName.size() + 1 + kRandomCharacters + kTemporarySuffix.size() &&
           fileName.startsWith(plainFileName + u'.') && fileName.endsWith(kTemporarySuffix);
}
