#pragma once

#include "cloud/remote_store.h"
#include "cloud/slot_names.h"

#include <QDateTime>
#include <QString>
#include <vector>

// One slot archive of the store on the cloud server, plain or encrypted.
struct CloudArchive {
    QString remotePath;
    int slot = 0;
    slotnames::Form form = slotnames::Form::Plain;
    quint64 size = 0;
    QDateTime modified;

    bool encrypted() const { return form == slotnames::Form::Encrypted; }
};

// The store's slot archives among a listing of the server's folder, newest first. A slot may
// hold both forms while the upload switches between them: both are listed, and the newer one
// comes first; at the same time the encrypted one does, as the form the chain switched to.
std::vector<CloudArchive> slotArchives(const std::vector<RemoteEntry>& entries,
                                       const QString& storeId);
