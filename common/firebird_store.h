#pragma once

#include "common/firebird_client.h"

#include <QByteArray>
#include <QString>

// The store database as both programs attach to it: as the administrator SYSDBA, with the
// Turkish connection character set WIN1254.
namespace firebird {

// The database parameter buffer: version 1, user name, password (in the system's 8-bit
// encoding), connection character set.
QByteArray storeAttachParameters(const QString& password);

// Attaches to the store database, named as the client library takes it ("host/port:path").
// Raises Error with the library's texts.
Attachment attachStore(const Client& client, const QString& databaseName, const QString& password);

} // namespace firebird
