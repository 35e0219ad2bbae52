#pragma once

#include <QString>
#include <QtGlobal>

// Packs the file at sourcePath into a new ZIP archive of one entry at archivePath, named after the
// source's last path component. True when the archive was written completely. Any earlier file at
// archivePath is deleted first; when the source cannot be opened or read to its end, the archive
// is left as an empty 22-byte archive. Never throws, shows or logs anything.
bool CreateZipfile(const QString& archivePath, const QString& sourcePath);

namespace zipwriter {

// Where the 32-bit fields of the format run out and the ZIP64 extensions take over. Tests lower
// them to reach the ZIP64 layout without writing 4 GiB of compressed data.
struct Zip64Thresholds {
    // Entry sizes from this value up go to the ZIP64 extra field.
    quint64 entrySize = 0xFFFFFFFF;
    // A central directory starting here or beyond needs the ZIP64 end records.
    quint64 directoryOffset = 0xFFFFFFFF;
};

bool createZipfile(const QString& archivePath, const QString& sourcePath,
                   const Zip64Thresholds& thresholds);

} // namespace zipwriter
