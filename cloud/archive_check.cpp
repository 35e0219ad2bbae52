#include "cloud/archive_check.h"

#include "cloud/zip_format.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace zipformat;

// Little-endian fields of a block read from the archive; any read past its end makes it invalid.
class Fields {
public:
    explicit Fields(const QByteArray& bytes) : m_bytes(bytes.begin(), bytes.end()) {}
    template <typename T> T at(qsizetype offset) {
        if (offset < 0 || size_t(offset) + sizeof(T) > m_bytes.size()) {
            m_valid = false;
            return 0;
        }
        T value;
        std::memcpy(&value, m_bytes.data() + offset, sizeof value);
        return qFromLittleEndian(value);
    }
    QByteArray slice(qsizetype offset, qsizetype size) {
        if (offset < 0 || size < 0 || size_t(offset + size) > m_bytes.size()) {
            m_valid = false;
            return {};
        }
        return QByteArray(m_bytes.data() + offset, size);
    }
    bool valid() const { return m_valid; }

private:
    std::vector<char> m_bytes;
    bool m_valid = true;
};

std::optional<QByteArray> readAt(QFile& file, qint64 offset, qint64 size) {
    if (offset < 0 || size < 0 || offset + size > file.size() || !file.seek(offset))
        return std::nullopt;
    QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return std::nullopt;
    return bytes;
}

struct Sizes {
    quint64 compressed = 0;
    quint64 uncompressed = 0;
};

// The sizes from a header's 32-bit fields, or from its ZIP64 extra field where they are all ones.
std::optional<Sizes> sizesOf(quint32 compressed, quint32 uncompressed, Fields& header,
                             qsizetype extraOffset, qsizetype extraSize) {
    if (compressed != allOnes32 && uncompressed != allOnes32)
        return Sizes{compressed, uncompressed};
    for (qsizetype at = extraOffset; at + 4 <= extraOffset + extraSize;) {
        const auto id = header.at<quint16>(at);
        const auto size = header.at<quint16>(at + 2);
        if (id == zip64ExtraId && size >= 16)
            return Sizes{header.at<quint64>(at + 12), header.at<quint64>(at + 4)};
        at += 4 + size;
    }
    return std::nullopt;
}

} // namespace

bool archiveHoldsFile(const QString& archivePath, const QString& sourcePath) {
    const QFileInfo source(sourcePath);
    QFile archive(archivePath);
    if (!source.isFile() || !archive.open(QIODevice::ReadOnly))
        return false;
    const qint64 archiveSize = archive.size();

    // The archive ends with its end record: no comment is ever written.
    const auto endBytes = readAt(archive, archiveSize - endRecordBytes, endRecordBytes);
    if (!endBytes)
        return false;
    Fields end(*endBytes);
    const auto entries = end.at<quint16>(10);
    // An entry count of all ones hands over to the ZIP64 end record.
    const bool zip64 = entries == allOnes16;
    if (end.at<quint32>(0) != endSignature || end.at<quint16>(20) != 0 || (entries != 1 && !zip64))
        return false;
    quint64 directorySize = end.at<quint32>(12);
    quint64 directoryOffset = end.at<quint32>(16);
    qint64 directoryEnd = archiveSize - endRecordBytes;
    if (zip64) {
        const auto locatorBytes =
            readAt(archive, directoryEnd - zip64LocatorBytes, zip64LocatorBytes);
        const auto recordBytes = readAt(
            archive, directoryEnd - zip64LocatorBytes - zip64EndRecordBytes, zip64EndRecordBytes);
        if (!locatorBytes || !recordBytes)
            return false;
        Fields locator(*locatorBytes);
        Fields record(*recordBytes);
        if (locator.at<quint32>(0) != zip64LocatorSignature ||
            record.at<quint32>(0) != zip64EndSignature || record.at<quint64>(24) != 1 ||
            record.at<quint64>(32) != 1)
            return false;
        directorySize = record.at<quint64>(40);
        directoryOffset = record.at<quint64>(48);
        directoryEnd -= zip64LocatorBytes + zip64EndRecordBytes;
        if (!locator.valid() || !record.valid())
            return false;
    }
    if (!end.valid() || directoryOffset + directorySize != quint64(directoryEnd))
        return false;

    const auto centralBytes = readAt(archive, qint64(directoryOffset), qint64(directorySize));
    if (!centralBytes)
        return false;
    Fields central(*centralBytes);
    const auto nameSize = central.at<quint16>(28);
    const auto extraSize = central.at<quint16>(30);
    const auto commentSize = central.at<quint16>(32);
    if (central.at<quint32>(0) != centralHeaderSignature ||
        centralHeaderBytes + nameSize + extraSize + commentSize != qint64(directorySize) ||
        central.at<quint32>(42) != 0)
        return false;
    const QByteArray name = central.slice(centralHeaderBytes, nameSize);
    const auto sizes = sizesOf(central.at<quint32>(20), central.at<quint32>(24), central,
                               centralHeaderBytes + nameSize, extraSize);
    if (!central.valid() || !sizes)
        return false;

    const auto localBytes = readAt(archive, 0, localHeaderBytes);
    if (!localBytes)
        return false;
    Fields local(*localBytes);
    const auto localNameSize = local.at<quint16>(26);
    const auto localExtraSize = local.at<quint16>(28);
    const auto localName = readAt(archive, localHeaderBytes, localNameSize);
    const quint64 dataStart = quint64(localHeaderBytes) + localNameSize + localExtraSize;
    return local.valid() && local.at<quint32>(0) == localHeaderSignature && localName &&
           *localName == name && local.at<quint32>(14) == central.at<quint32>(16) &&
           name == source.fileName().toUtf8() && sizes->uncompressed == quint64(source.size()) &&
           dataStart + sizes->compressed == directoryOffset;
}
