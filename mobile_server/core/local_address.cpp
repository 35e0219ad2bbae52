#include "mobile_server/core/local_address.h"

#include <array>
#include <unistd.h>

namespace localaddress {

QString LocalAddressText(const HostLookup& lookup, const InterfaceList& interfaces) {
    std::array<char, 64> name{};
    if (gethostname(name.data(), name.size()) != 0 || name.back() != '\0')
        return {};
    const std::optional<hostaddresses::AddressList> entry = lookup(name.data());
    if (!entry || entry->empty())
        return {};
    return hostaddresses::dottedText(
        hostaddresses::insteadOfLoopback(*entry, interfaces()).value_or(entry->back()));
}

} // namespace localaddress
