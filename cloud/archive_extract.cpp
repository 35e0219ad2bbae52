#include "cloud/archive_extract.h"

#include "cloud/zip_format.h"

#include <QFile>
#include <QScopeGuard>
#include <vector>
#include <zlib.h>

namespace {

using namespace zipformat;

// An archive comment may follow the end record.
constexpr qint64 kLongestComment = 65535;
constexpr qsizetype kChunk = 1 << 16;
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
constexpr quint16 kEncrypted = 0x0001;

[[noreturn]] void fault(const QString& text) {
    throw ArchiveFault(text.toStdString());
}

template <typename T> T field(const QByteArray& bytes, qsizetype offset) {
    if (offset < 0 || offset + qsizetype(sizeof(T)) > bytes.size())
        fault(QStringLiteral("Arşiv bozuk: başlık kayıtları eksik."));
    // Assembled through at(): constData() of an empty array is Qt's one-byte shared object, and
    // GCC at -O3 cannot tie that pointer to the size checked above (-Warray-bounds).
    T value = 0;
    for (qsizetype i = qsizetype(sizeof(T)) - 1; i >= 0; --i)
        value = T(T(value << 8) | quint8(bytes.at(offset + i)));
    return value;
}

QByteArray readAt(QIODevice& file, qint64 offset, qint64 size) {
    if (offset < 0 || size < 0 || offset + size > file.size() || !file.seek(offset))
        fault(QStringLiteral("Arşiv bozuk ya da eksik: kayıtları dosyanın dışını gösteriyor."));
    QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        fault(QStringLiteral("Arşiv okunamadı: %1").arg(file.errorString()));
    return bytes;
}

// An inflate stream for raw deflate data, ended on every path.
class InflateStream {
public:
    InflateStream() {
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~InflateStream() { inflateEnd(&m_stream); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    z_stream* operator->() { return &m_stream; }
    z_stream* get() { return &m_stream; }

private:
    z_stream m_stream{};
};

struct Entry {
    QByteArray name;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint64 compressed = 0;
    quint64 uncompressed = 0;
    quint64 localOffset = 0;
};

// The one central directory entry, found through the end record (and the ZIP64 records).
Entry centralEntry(QIODevice& archive) {
    const qint64 size = archive.size();
    const qint64 tailSize = std::min(size, endRecordBytes + kLongestComment);
    const QByteArray tail = readAt(archive, size - tailSize, tailSize);
    qsizetype end = -1;
    for (qsizetype at = tail.size() - endRecordBytes; at >= 0; --at)
        if (field<quint32>(tail, at) == endSignature) {
            end = at;
            break;
        }
    if (end < 0)
        fault(QStringLiteral("Arşiv bozuk ya da eksik: ZIP sonu kaydı yok."));
    const qint64 endOffset = size - tailSize + end;
    quint64 entries = field<quint16>(tail, end + 10);
    quint64 directorySize = field<quint32>(tail, end + 12);
    quint64 directoryOffset = field<quint32>(tail, end + 16);
    if (entries == allOnes16 || directoryOffset == allOnes32) {
        const QByteArray locator =
            readAt(archive, endOffset - zip64LocatorBytes, zip64LocatorBytes);
        if (field<quint32>(locator, 0) != zip64LocatorSignature)
            fault(QStringLiteral("Arşiv bozuk: ZIP64 kayıtları eksik."));
        const QByteArray record = readAt(archive, qint64(field<quint64>(locator, 8)), 56);
        if (field<quint32>(record, 0) != zip64EndSignature)
            fault(QStringLiteral("Arşiv bozuk: ZIP64 kayıtları eksik."));
        entries = field<quint64>(record, 32);
        directorySize = field<quint64>(record, 40);
        directoryOffset = field<quint64>(record, 48);
    }
    if (entries != 1)
        fault(QStringLiteral("Arşivde tek bir girdi olmalı; %1 girdi var.").arg(entries));
    const QByteArray central = readAt(archive, qint64(directoryOffset), qint64(directorySize));
    if (field<quint32>(central, 0) != centralHeaderSignature)
        fault(QStringLiteral("Arşiv bozuk: merkez dizin kaydı yok."));
    Entry entry;
    entry.flags = field<quint16>(central, 8);
    entry.method = field<quint16>(central, 10);
    entry.crc = field<quint32>(central, 16);
    entry.compressed = field<quint32>(central, 20);
    entry.uncompressed = field<quint32>(central, 24);
    entry.localOffset = field<quint32>(central, 42);
    const quint16 nameSize = field<quint16>(central, 28);
    const quint16 extraSize = field<quint16>(central, 30);
    if (centralHeaderBytes + nameSize + extraSize > central.size())
        fault(QStringLiteral("Arşiv bozuk: merkez dizin kaydı eksik."));
    entry.name = central.mid(centralHeaderBytes, nameSize);
    // The ZIP64 extra field holds, in this order, only the values whose 32-bit field is all ones.
    for (qsizetype at = centralHeaderBytes + nameSize;
         at + 4 <= centralHeaderBytes + nameSize + extraSize;) {
        const quint16 id = field<quint16>(central, at);
        const quint16 length = field<quint16>(central, at + 2);
        if (id == zip64ExtraId) {
            qsizetype value = at + 4;
            for (quint64* target : {&entry.uncompressed, &entry.compressed, &entry.localOffset})
                if (*target == allOnes32 && value + 8 <= at + 4 + length) {
                    *target = field<quint64>(central, value);
                    value += 8;
                }
        }
        at += 4 + length;
    }
    return entry;
}

} // namespace

quint64 extractOnlyEntry(const QString& archivePath, const QString& entryName,
                         const QString& targetFile) {
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        fault(QStringLiteral("Arşiv açılamadı: %1: %2").arg(archivePath, archive.errorString()));
    QFile target(targetFile);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fault(QStringLiteral("%1 yazılamıyor: %2").arg(targetFile, target.errorString()));
    auto removeTarget = qScopeGuard([&] {
        target.close();
        QFile::remove(targetFile);
    });
    const quint64 written = extractOnlyEntry(archive, entryName, target, targetFile);
    if (!target.flush())
        fault(QStringLiteral("%1 yazılamadı: %2").arg(targetFile, target.errorString()));
    target.close();
    removeTarget.dismiss();
    return written;
}

quint64 extractOnlyEntry(QIODevice& archive, const QString& entryName, QIODevice& target,
                         const QString& targetName) {
    const Entry entry = centralEntry(archive);
    if (entry.name != entryName.toUtf8())
        fault(QStringLiteral("Arşivdeki girdi %1 değil: %2")
                  .arg(entryName, QString::fromUtf8(entry.name)));
    if (entry.flags & kEncrypted || (entry.method != kDeflated && entry.method != kStored))
        fault(QStringLiteral("Arşivdeki %1 açılamıyor: şifreli ya da bilinmeyen sıkıştırma (%2).")
                  .arg(entryName)
                  .arg(entry.method));
    const QByteArray local = readAt(archive, qint64(entry.localOffset), localHeaderBytes);
    if (field<quint32>(local, 0) != localHeaderSignature)
        fault(QStringLiteral("Arşiv bozuk: yerel başlık yok."));
    const qint64 dataStart = qint64(entry.localOffset) + localHeaderBytes +
                             field<quint16>(local, 26) + field<quint16>(local, 28);
    if (readAt(archive, qint64(entry.localOffset) + localHeaderBytes, field<quint16>(local, 26)) !=
        entry.name)
        fault(QStringLiteral("Arşiv bozuk: yerel başlıktaki ad merkez dizindekinden farklı."));
    if (dataStart + qint64(entry.compressed) > archive.size())
        fault(QStringLiteral("Arşiv eksik: %1 verisi dosyanın sonunu aşıyor.").arg(entryName));
    // The local header's CRC, unless a data descriptor carries it (bit 3).
    const bool localCrc = !(entry.flags & 0x0008);
    const quint32 localCrcValue = field<quint32>(local, 14);

    const auto crcFault = [&](const QString& detail) {
        fault(QStringLiteral("Arşiv bozuk: %1 CRC denetiminden geçmedi (%2).")
                  .arg(entryName, detail));
    };
    archive.seek(dataStart);
    InflateStream inflater;
    std::vector<char> in(kChunk);
    std::vector<char> out(kChunk);
    quint64 left = entry.compressed;
    quint64 written = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool ended = entry.method == kStored;
    const auto emit = [&](const char* data, qint64 size) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(size));
        written += quint64(size);
        if (written > entry.uncompressed)
            crcFault(QStringLiteral("veri kayıtlı boyutundan uzun"));
        if (target.write(data, size) != size)
            fault(QStringLiteral("%1 yazılamadı: %2").arg(targetName, target.errorString()));
    };
    while (left > 0) {
        const qint64 got = archive.read(in.data(), qint64(std::min<quint64>(left, kChunk)));
        if (got <= 0)
            fault(QStringLiteral("Arşiv okunamadı: %1").arg(archive.errorString()));
        left -= quint64(got);
        if (entry.method == kStored) {
            emit(in.data(), got);
            continue;
        }
        if (ended)
            crcFault(QStringLiteral("sıkıştırılmış verinin sonundan sonra veri var"));
        inflater->next_in = reinterpret_cast<Bytef*>(in.data());
        inflater->avail_in = uInt(got);
        do {
            inflater->next_out = reinterpret_cast<Bytef*>(out.data());
            inflater->avail_out = uInt(out.size());
            const int rc = inflate(inflater.get(), Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                crcFault(QString::fromLatin1(inflater->msg ? inflater->msg : zError(rc)));
            emit(out.data(), qint64(out.size() - inflater->avail_out));
            if (rc == Z_STREAM_END) {
                ended = true;
                if (inflater->avail_in != 0)
                    crcFault(QStringLiteral("sıkıştırılmış verinin sonundan sonra veri var"));
                break;
            }
        } while (inflater->avail_out == 0 || inflater->avail_in > 0);
    }
    if (!ended || written != entry.uncompressed)
        crcFault(QStringLiteral("%1 bayt açıldı, kayıtlı boyut %2")
                     .arg(written)
                     .arg(entry.uncompressed));
    if (crc != entry.crc || (localCrc && localCrcValue != entry.crc))
        crcFault(QStringLiteral("kayıtlı %1, hesaplanan %2")
                     .arg(entry.crc, 8, 16, QLatin1Char('0'))
                     .arg(quint32(crc), 8, 16, QLatin1Char('0')));
    return written;
}
