#include "common/host_addresses.h"

#include <QNetworkInterface>
#include <algorithm>
#include <arpa/inet.h>
#include <netdb.h>

namespace hostaddresses {

std::optional<AddressList> lookUp(const char* hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &found) != 0)
        return std::nullopt;
    AddressList list;
    for (const addrinfo* a = found; a; a = a->ai_next)
        list.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(found);
    return list;
}

AddressList interfaceAddresses() {
    AddressList list;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                list.push_back(entry.ip().toIPv4Address());
        }
    }
    return list;
}

bool isLoopback(quint32 address) {
    return (address >> 24) == 127;
}

std::optional<quint32> insteadOfLoopback(const AddressList& hostEntry,
                                         const AddressList& interfaces) {
    if (hostEntry.empty() || !std::all_of(hostEntry.begin(), hostEntry.end(), isLoopback))
        return std::nullopt;
    const auto outside = std::find_if_not(interfaces.begin(), interfaces.end(), isLoopback);
    if (outside == interfaces.end())
        return std::nullopt;
    return *outside;
}

QString dottedText(quint32 address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

} // namespace hostaddresses
