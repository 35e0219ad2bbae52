#include "backup_service/core/address_discovery.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <limits>
#include <netdb.h>
#include <unistd.h>

namespace addresses {

namespace {

constexpr quint32 kLookupFailed = 0x07000001; // 7.0.0.1

bool isLoopback(quint32 address) {
    return (address >> 24) == 127;
}

} // namespace

std::optional<AddressList> hostEntryAddresses() {
    std::array<char, 256> name{};
    gethostname(name.data(), 255);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.data(), nullptr, &hints, &found) != 0 || !found)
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

quint32 InternalAddressValue(const std::optional<AddressList>& hostEntry,
                             const AddressList& interfaces) {
    if (!hostEntry || hostEntry->empty())
        return kLookupFailed;
    if (std::all_of(hostEntry->begin(), hostEntry->end(), isLoopback)) {
        const auto outside = std::find_if_not(interfaces.begin(), interfaces.end(), isLoopback);
        if (outside != interfaces.end())
            return *outside;
    }
    return hostEntry->front();
}

quint32 InternalAddressValue() {
    return InternalAddressValue(hostEntryAddresses(), interfaceAddresses());
}

QString InternalAddressText(quint32 value) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((value >> 24) & 0xFF)
        .arg((value >> 16) & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg(value & 0xFF);
}

namespace {

// Length of a complete answer once its header is in, or -1 while unknown (read to close).
qsizetype completeLength(const QByteArray& response) {
    const qsizetype headerEnd = response.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return -1;
    for (const QByteArray& line : response.left(headerEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            bool ok = false;
            const qsizetype n = line.mid(colon + 1).trimmed().toLongLong(&ok);
            // A length no answer can reach is read to close as well, without overflowing.
            return ok && n <= std::numeric_limits<qsizetype>::max() - headerEnd - 4
                       ? headerEnd + 4 + n
                       : -1;
        }
    }
    return -1;
}

bool isComplete(const QByteArray& response, bool connectionClosed) {
    const qsizetype length = completeLength(response);
    return (length >= 0 && response.size() >= length) || connectionClosed;
}

// What an HTTP/1.0 GET received, up to a complete answer, the close or the deadline.
struct Received {
    QByteArray response;
    bool closed = false;
};

Received httpGet(const QUrl& url, int timeoutMs) {
    Received received;
    QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return received;
    socket.write("GET " + url.path().toUtf8() + " HTTP/1.0\r\nHost: " + url.host().toUtf8() +
                 "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
    while (!deadline.hasExpired()) {
        const bool more = socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        received.response += socket.readAll();
        received.closed = !more && socket.state() != QAbstractSocket::ConnectedState;
        if (!more || isComplete(received.response, received.closed))
            break;
    }
    return received;
}

} // namespace

QString addressFromResponse(const QByteArray& response, bool connectionClosed) {
    const qsizetype headerEnd = response.indexOf("\r\n\r\n");
    if (!isComplete(response, connectionClosed) || !response.startsWith("HTTP/") || headerEnd < 0)
        return {};
    const qsizetype length = completeLength(response);
    const QByteArray body = response.mid(headerEnd + 4, length < 0 ? -1 : length - headerEnd - 4);
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject() || !doc.object().contains(QStringLiteral("ip")))
        return QString::fromLatin1(body);
    const QJsonValue ip = doc.object().value(QStringLiteral("ip"));
    return ip.isString() ? ip.toString() : ip.toVariant().toString();
}

QString ExternalAddressText(const QString& service, int timeoutMs) {
    QUrl url(service);
    if (!url.isValid() || url.scheme() != QStringLiteral("http") || url.host().isEmpty())
        return {};
    url.setPath(url.path().endsWith(u'/') ? url.path() + QStringLiteral("json")
                                          : url.path() + QStringLiteral("/json"));
    const Received received = httpGet(url, timeoutMs);
    return addressFromResponse(received.response, received.closed);
}

} // namespace addresses
