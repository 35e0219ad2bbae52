#include "mobile_server/core/local_address.h"

#include <arpa/inet.h>
#include <array>
#include <netdb.h>
#include <unistd.h>

namespace localaddress {

std::optional<QList<quint32>> systemHostLookup(const char* hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &found) != 0)
        return std::nullopt;
    QList<quint32> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next)
        addresses << ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return addresses;
}

QString LocalAddressText(const HostLookup& lookup) {
    QString result;
    std::array<char, 64> name{};
    if (gethostname(name.data(), name.size()) != 0 || name.back() != '\0')
        return result;
    const std::optional<QList<quint32>> addresses = lookup(name.data());
    if (!addresses)
        return result;
    for (const quint32 a : *addresses)
        result = QStringLiteral("%1.%2.%3.%4")
                     .arg(a >> 24)
                     .arg((a >> 16) & 0xFF)
                     .arg((a >> 8) & 0xFF)
                     .arg(a & 0xFF);
    return result;
}

} // namespace localaddress
