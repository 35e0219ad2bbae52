#include "common/firebird_store.h"

#include "common/firebird_parameters.h"

#include <QFile>

namespace firebird {

QByteArray storeAttachParameters(const QString& password) {
    return ParameterBuffer()
        .add(isc_dpb_version1)
        .addShortText(isc_dpb_user_name, QByteArrayLiteral("SYSDBA"))
        .addShortText(isc_dpb_password, password.toLocal8Bit())
        .addShortText(isc_dpb_lc_ctype, QByteArrayLiteral("WIN1254"))
        .bytes();
}

Attachment attachStore(const Client& client, const QString& databaseName, const QString& password) {
    return Attachment(client, QFile::encodeName(databaseName), storeAttachParameters(password));
}

} // namespace firebird
