#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

// The machine's local IPv4 address as the window shows it.
namespace localaddress {

// The IPv4 addresses (host byte order) of a host name's entry in the order of its list, or
// nothing when the lookup fails.
using HostLookup = std::function<std::optional<QList<quint32>>(const char* hostName)>;
std::optional<QList<quint32>> systemHostLookup(const char* hostName);

// The last address of the host name's entry as dotted decimal text; the empty text when the host
// name cannot be read (or does not fit in 64 bytes) or the lookup fails.
QString LocalAddressText(const HostLookup& lookup = systemHostLookup);

} // namespace localaddress
