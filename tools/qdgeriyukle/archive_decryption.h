#pragma once

#include "cloud/age/age_keys.h"

#include <QString>
#include <vector>

// Whether the file at path is an age file (binary, or in age's ASCII armor) rather than a plain
// archive: told by its first line, whatever its name.
bool isAgeFile(const QString& path);

// Decrypts the age file encrypted (binary or armored) with identities into a new file plainPath
// (mode 0600), streamed a chunk at a time. The plain bytes go to a temporary file beside
// plainPath (plainPath + ".XXXXXX.cozuluyor"), which takes that name only once the whole input
// decrypted and authenticated, and never in place of an existing file. Raises AgeError (the check
// that failed, or Io for the files), leaving no file behind; returns the plain size.
qint64 decryptToNewFile(const QString& encrypted, const std::vector<AgeIdentity>& identities,
                        const QString& plainPath);
// Whether fileName (in the folder of plainPath) is the temporary file of a decryption into
// plainPath that was killed before it ended.
bool isDecryptionLeftover(const QString& fileName, const QString& plainFileName);
