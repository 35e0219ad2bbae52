#include "backup_service/core/address_discovery.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>
#include <array>
#include <limits>
#include <unistd.h>

namespace addresses {

namespace {

constexpr quint32 kLookupFailed = 0x07000001; // 7.0.0.1

} // namespace

std::optional<AddressList> hostEntryAddresses() {
    std::array<char, 256> name{};
    gethostname(name.data(), 255);
    return hostaddresses::lookUp(name.data());
}

quint32 InternalAddressValue(const std::optional<AddressList>& hostEntry,
                             const AddressList& interfaces) {
    if (!hostEntry || hostEntry->empty())
        return kLookupFailed;
    return hostaddresses::insteadOfLoopback(*hostEntry, interfaces).value_or(hostEntry->front());
}

quint32 InternalAddressValue() {
    return InternalAddressValue(hostEntryAddresses(), hostaddresses::interfaceAddresses());
}

QString InternalAddressText(quint32 value) {
    return hostaddresses::dottedText(value);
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
