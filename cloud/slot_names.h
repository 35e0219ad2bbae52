#pragma once

#include "common/store_layout.h"

#include <QString>
#include <optional>

// The names of a store's copies on the cloud server, and of the one entry of each archive: the
// upload writes them, the restore and the report find them by these names alone.
namespace slotnames {

// The server's folder of every store's slot files.
inline const QString kFolder = QStringLiteral("/var/sftp/");
// The archive's one entry is the backup file, under its own name.
inline const QString kEntryName = StoreLayout::kBackupFileName;

// How a slot's copy lies on the server: the plain archive, or the archive encrypted to the
// chain's recipients (age v1).
enum class Form { Plain, Encrypted };

// "<store>-<slot>.zip", or "<store>-<slot>.zip.age" encrypted: the slot file in kFolder.
QString fileName(const QString& storeId, int slot, Form form = Form::Plain);
QString remotePath(const QString& storeId, int slot, Form form = Form::Plain);
// What a replace of file leaves when it is cut: the new data on its way, the old copy set aside.
QString part(const QString& file);
QString aside(const QString& file);

// A name that is exactly a slot file of either form (a store id of 1 to 10 digits, slot 1 or 2)
// or one of its leftovers.
struct Match {
    QString storeId;
    int slot = 0;
    Form form = Form::Plain;
    bool leftover = false;
};
std::optional<Match> match(const QString& name);

} // namespace slotnames
