#include "cloud/archive_inspect.h"

#include "cloud/zip_format.h"

#include <QtEndian>
#include <cstring>
#include <optional>

namespace archiveinspect {

namespace {

using namespace zipformat;

// Little-endian fields of a block at a given offset of the file; reads outside it are empty.
class Window {
public:
    Window(const QByteArray& bytes, quint64 fileOffset) : m_bytes(bytes), m_offset(fileOffset) {}
    bool holds(quint64 offset, quint64 size) const {
        return offset >= m_offset && offset + size >= offset &&
               offset + size <= m_offset + quint64(m_bytes.size());
    }
    template <typename T> std::optional<T> at(quint64 offset) const {
        if (!holds(offset, sizeof(T)))
            return std::nullopt;
        T value;
        std::memcpy(&value, m_bytes.constData() + (offset - m_offset), sizeof value);
        return qFromLittleEndian(value);
    }
    std::optional<QByteArray> slice(quint64 offset, quint64 size) const {
        if (!holds(offset, size))
            return std::nullopt;
        return m_bytes.mid(qsizetype(offset - m_offset), qsizetype(size));
    }

private:
    const QByteArray& m_bytes;
    quint64 m_offset;
};

// An entry name as a terminal may show it: anyone who can upload chooses it.
QString printable(const QByteArray& name) {
    QString text = QString::fromUtf8(name).left(64);
    for (QChar& c : text)
        if (!c.isPrint())
            c = u'?';
    return text;
}

Finding fault(Shape shape, const QString& detail) {
    return Finding{shape, detail, 0, 0};
}

} // namespace

QString shapeText(Shape shape) {
    switch (shape) {
    case Shape::Sound:
        return QStringLiteral("sağlam");
    case Shape::Cut:
        return QStringLiteral("kesik");
    case Shape::NotZip:
        return QStringLiteral("ZIP değil");
    case Shape::WrongEntries:
        return QStringLiteral("yanlış içerik");
    case Shape::SizesDisagree:
        return QStringLiteral("boyutlar tutmuyor");
    }
    return {};
}

Finding inspect(quint64 size, const QByteArray& head, const QByteArray& tail,
                const QByteArray& entryName) {
    const Window start(head, 0);
    const Window end(tail, size - quint64(tail.size()));
    if (size == 0)
        return fault(Shape::Cut, QStringLiteral("dosya boş"));
    if (start.at<quint32>(0) != localHeaderSignature)
        return fault(Shape::NotZip, QStringLiteral("yerel başlık yok"));

    // Our archives carry no comment: the end record is the last 22 bytes.
    const quint64 endAt = size >= quint64(endRecordBytes) ? size - endRecordBytes : 0;
    if (size < quint64(endRecordBytes) || end.at<quint32>(endAt) != endSignature)
        return fault(Shape::Cut, QStringLiteral("son kayıt yok"));
    const quint16 entries = *end.at<quint16>(endAt + 10);
    quint64 entryCount = entries;
    quint64 directorySize = *end.at<quint32>(endAt + 12);
    quint64 directoryOffset = *end.at<quint32>(endAt + 16);
    quint64 directoryEnd = endAt;
    if (*end.at<quint16>(endAt + 20) != 0)
        return fault(Shape::SizesDisagree, QStringLiteral("son kayıtta açıklama var"));
    if (entries == allOnes16) {
        const quint64 locatorAt = endAt - zip64LocatorBytes;
        const quint64 recordAt = locatorAt - zip64EndRecordBytes;
        if (endAt < quint64(zip64LocatorBytes + zip64EndRecordBytes) ||
            end.at<quint32>(locatorAt) != zip64LocatorSignature ||
            end.at<quint32>(recordAt) != zip64EndSignature)
            return fault(Shape::SizesDisagree, QStringLiteral("ZIP64 kayıtları yok"));
        entryCount = *end.at<quint64>(recordAt + 32);
        directorySize = *end.at<quint64>(recordAt + 40);
        directoryOffset = *end.at<quint64>(recordAt + 48);
        directoryEnd = recordAt;
    }
    if (entryCount != 1)
        return fault(Shape::WrongEntries, QStringLiteral("%1 girdi var").arg(entryCount));
    if (directoryOffset > directoryEnd || directoryEnd - directoryOffset != directorySize)
        return fault(Shape::SizesDisagree, QStringLiteral("merkez dizini yerinde değil"));
    if (!end.holds(directoryOffset, directorySize) || directorySize < quint64(centralHeaderBytes) ||
        end.at<quint32>(directoryOffset) != centralHeaderSignature)
        return fault(Shape::SizesDisagree, QStringLiteral("merkez dizini okunamadı"));

    const quint64 c = directoryOffset;
    const quint16 nameSize = *end.at<quint16>(c + 28);
    const quint16 extraSize = *end.at<quint16>(c + 30);
    const quint16 commentSize = *end.at<quint16>(c + 32);
    if (quint64(centralHeaderBytes) + nameSize + extraSize + commentSize != directorySize)
        return fault(Shape::SizesDisagree, QStringLiteral("merkez dizini boyutu tutmuyor"));
    const QByteArray name = *end.slice(c + centralHeaderBytes, nameSize);
    if (name != entryName)
        return fault(Shape::WrongEntries, QStringLiteral("girdi ") + printable(name));
    quint64 compressed = *end.at<quint32>(c + 20);
    quint64 uncompressed = *end.at<quint32>(c + 24);
    quint64 localOffset = *end.at<quint32>(c + 42);
    // The ZIP64 extra field holds, in this order, the fields whose 32-bit value is all ones.
    if (compressed == allOnes32 || uncompressed == allOnes32 || localOffset == allOnes32) {
        const quint64 extraAt = c + centralHeaderBytes + nameSize;
        bool found = false;
        for (quint64 at = extraAt; at + 4 <= extraAt + extraSize;) {
            const quint16 id = *end.at<quint16>(at);
            const quint16 length = *end.at<quint16>(at + 2);
            if (id == zip64ExtraId) {
                quint64 field = at + 4;
                const quint64 fieldEnd = field + length;
                for (quint64* value : {&uncompressed, &compressed, &localOffset}) {
                    if (*value != allOnes32)
                        continue;
                    if (field + 8 > fieldEnd || !end.holds(field, 8))
                        return fault(Shape::SizesDisagree, QStringLiteral("ZIP64 alanı kısa"));
                    *value = *end.at<quint64>(field);
                    field += 8;
                }
                found = true;
                break;
            }
            at += 4 + quint64(length);
        }
        if (!found)
            return fault(Shape::SizesDisagree, QStringLiteral("ZIP64 alanı yok"));
    }
    if (localOffset != 0)
        return fault(Shape::SizesDisagree, QStringLiteral("girdi arşivin başında değil"));

    const auto localNameSize = start.at<quint16>(26);
    const auto localExtraSize = start.at<quint16>(28);
    if (!localNameSize || !localExtraSize)
        return fault(Shape::Cut, QStringLiteral("yerel başlık kesik"));
    if (start.slice(localHeaderBytes, *localNameSize) != name)
        return fault(Shape::SizesDisagree, QStringLiteral("yerel başlığın adı farklı"));
    if (start.at<quint32>(14) != end.at<quint32>(c + 16))
        return fault(Shape::SizesDisagree, QStringLiteral("CRC başlıklarda farklı"));
    const quint64 dataStart = quint64(localHeaderBytes) + *localNameSize + *localExtraSize;
    if (dataStart + compressed != directoryOffset)
        return fault(Shape::SizesDisagree, QStringLiteral("sıkıştırılmış veri boyutu tutmuyor"));
    return Finding{Shape::Sound, {}, compressed, uncompressed};
}

} // namespace archiveinspect
