// Any bytes as an address-echo service's answer, read to the close or not: the address text
// comes out without a crash, is empty for anything but an HTTP answer, is the same for the same
// bytes, and an answer whole before the close gives the same text after it.
#include "backup_service/core/address_discovery.h"

#include <QByteArray>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray response(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString open = addresses::addressFromResponse(response, false);
    const QString closed = addresses::addressFromResponse(response, true);
    if (!response.startsWith("HTTP/") && !(open.isEmpty() && closed.isEmpty()))
        std::abort();
    if (addresses::addressFromResponse(response, false) != open ||
        addresses::addressFromResponse(response, true) != closed)
        std::abort();
    if (!open.isEmpty() && open != closed)
        std::abort();
    return 0;
}
