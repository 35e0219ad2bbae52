#pragma once

#include "common/host_addresses.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// The machine's addresses as the window shows them at start-up.
namespace addresses {

using hostaddresses::AddressList;

// The addresses of the host name's entry in its order; nullopt when the lookup fails.
std::optional<AddressList> hostEntryAddresses();

// The first address of the host entry; 7.0.0.1 when the lookup failed. An entry of loopback
// addresses alone (Debian maps the host name to 127.0.1.1) gives way to the first interface
// address outside loopback, when there is one.
quint32 InternalAddressValue(const std::optional<AddressList>& hostEntry,
                             const AddressList& interfaces);
// The same for this machine.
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
// The address text of the bytes an address-echo service sent: as ExternalAddressText for a whole
// HTTP answer; empty when they are not one. Without Content-Length the answer is whole only once
// the service closed the connection (connectionClosed).
QString addressFromResponse(const QByteArray& response, bool connectionClosed);

} // namespace addresses
