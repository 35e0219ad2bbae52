#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

// The machine's IPv4 addresses as both programs' windows show them.
namespace hostaddresses {

// IPv4 addresses in host byte order.
using AddressList = std::vector<quint32>;

// The addresses of a host name's entry in its order; nullopt when the lookup fails.
std::optional<AddressList> lookUp(const char* hostName);
// The addresses of the machine's interfaces that are up, in the order the system lists them.
AddressList interfaceAddresses();

bool isLoopback(quint32 address);

// A host entry of loopback addresses alone (Debian maps the host name to 127.0.1.1) tells other
// machines nothing: then the first interface address outside loopback stands in for it. Nothing
// when the entry is empty, holds another address, or no interface has one.
std::optional<quint32> insteadOfLoopback(const AddressList& hostEntry,
                                         const AddressList& interfaces);

// Dotted decimal, without leading zeros.
QString dottedText(quint32 address);

} // namespace hostaddresses
