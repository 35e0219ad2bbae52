#pragma once

#include <QtGlobal>

// Record signatures and fixed values of the ZIP format, shared by the writer and the archive
// check.
namespace zipformat {

constexpr quint32 localHeaderSignature = 0x04034b50;
constexpr quint32 centralHeaderSignature = 0x02014b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr quint16 zip64ExtraId = 0x0001;
constexpr quint32 allOnes32 = 0xFFFFFFFF;
constexpr quint16 allOnes16 = 0xFFFF;

} // namespace zipformat
