#pragma once

#include <QtGlobal>

// Record signatures, fixed values and record lengths of the ZIP format, shared by the writer, the
// archive check and the restore's reader.
namespace zipformat {

constexpr quint32 localHeaderSignature = 0x04034b50;
constexpr quint32 centralHeaderSignature = 0x02014b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr quint16 zip64ExtraId = 0x0001;
constexpr quint32 allOnes32 = 0xFFFFFFFF;
constexpr quint16 allOnes16 = 0xFFFF;

// Lengths of the fixed parts of the records (the ZIP64 end record's own size field counts 12
// bytes fewer).
constexpr qint64 endRecordBytes = 22;
constexpr qint64 zip64LocatorBytes = 20;
constexpr qint64 zip64EndRecordBytes = 56;
constexpr qint64 centralHeaderBytes = 46;
constexpr qint64 localHeaderBytes = 30;

} // namespace zipformat
