#pragma once

#include <QString>

// Whether the one-entry archive at archivePath is complete and holds the file at sourcePath as it
// lies there now: the end record, the single central directory entry and the local header agree,
// the entry is named after the source and has its size, and the data ends where the directory
// starts. Reads only the archive's headers, never the compressed data.
bool archiveHoldsFile(const QString& archivePath, const QString& sourcePath);
