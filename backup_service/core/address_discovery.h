#pragma once

#include <QString>
#include <QtGlobal>

// The machine's addresses as the window shows them at start-up.
namespace addresses {

// First IPv4 address of the host name's entry, host byte order; 7.0.0.1 when the lookup fails.
quint32 InternalAddressValue();
QString InternalAddressText(quint32 value);
inline QString InternalAddressText() {
    return InternalAddressText(InternalAddressValue());
}

// The default address-echo service when the settings name none.
inline constexpr char kDefaultEchoService[] = "http://ipinfo.io";

// GET <service>/json over plain HTTP: the "ip" member of the JSON object answered, else the body,
// else the empty text. Blocks the caller (without processing events) for at most timeoutMs.
QString ExternalAddressText(const QString& service, int timeoutMs = 5000);

} // namespace addresses
