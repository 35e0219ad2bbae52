#pragma once

#include "common/host_addresses.h"

#include <QString>
#include <functional>
#include <optional>

// The machine's local IPv4 address as the window shows it.
namespace localaddress {

// The addresses of a host name's entry, or nothing when the lookup fails.
using HostLookup = std::function<std::optional<hostaddresses::AddressList>(const char* hostName)>;
// The addresses of the machine's interfaces.
using InterfaceList = std::function<hostaddresses::AddressList()>;

// The last address of the host name's entry as dotted decimal text; when the entry holds
// loopback addresses alone, the first interface address outside loopback instead (when there is
// one). The empty text when the host name cannot be read (or does not fit in 64 bytes) or the
// lookup fails.
QString LocalAddressText(const HostLookup& lookup = hostaddresses::lookUp,
                         const InterfaceList& interfaces = hostaddresses::interfaceAddresses);

} // namespace localaddress
