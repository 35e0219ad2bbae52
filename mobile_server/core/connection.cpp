#include "mobile_server/core/connection.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// How long a client that got its last answer may take to close its side.
constexpr int kLingerMs = 2000;

void drainUntilClosed(int fd) {
    ::shutdown(fd, SHUT_WR);
    std::array<char, 16384> buffer;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, kLingerMs) > 0) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

// poll's wait for a wait limit in ms (-1: none), restarted after a signal.
bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n >= 0 || errno != EINTR)
            return n > 0;
    }
}

} // namespace

std::optional<char> peekFirstByte(int fd, int timeoutMs, bool& timedOut) {
    timedOut = !waitReadable(fd, timeoutMs);
    if (timedOut)
        return std::nullopt;
    char c = 0;
    ssize_t n;
    do
        n = ::recv(fd, &c, 1, MSG_PEEK);
    while (n < 0 && errno == EINTR);
    if (n != 1)
        return std::nullopt;
    return c;
}

bool PlainConnection::write(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t n = ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.sliced(n);
    }
    return true;
}

Connection::Received PlainConnection::read(char* buffer, qsizetype capacity, int timeoutMs) {
    if (timeoutMs >= 0 && !waitReadable(m_fd, timeoutMs))
        return {Status::Idle, 0};
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, size_t(capacity), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {Status::Closed, 0};
        return {Status::Data, n};
    }
}

void PlainConnection::closeAfterLastAnswer() {
    drainUntilClosed(m_fd);
}

std::unique_ptr<TlsConnection> TlsConnection::accept(int fd, const QSslConfiguration& tls,
                                                     int timeoutMs, int writeTimeoutMs,
                                                     QString& error) {
    std::unique_ptr<TlsConnection> c(new TlsConnection(fd, writeTimeoutMs));
    // A duplicate, so the socket stays open under the acceptor's descriptor whatever Qt closes.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || !c->m_socket.setSocketDescriptor(own)) {
        error = own < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : c->m_socket.errorString();
        if (own >= 0)
            ::close(own);
        return nullptr;
    }
    // Bytes are taken in as the session reads them; a client that sends faster waits.
    c->m_socket.setReadBufferSize(65536);
    c->m_socket.setSslConfiguration(tls);
    c->m_socket.startServerEncryption();
    // A key that does not fit the certificate fails here at once, and no wait would end it.
    if (c->m_socket.error() != QAbstractSocket::UnknownSocketError) {
        // Qt leaves a ": " for OpenSSL's words, which may be missing.
        error = c->m_socket.errorString();
        while (error.endsWith(u' ') || error.endsWith(u':'))
            error.chop(1);
        return nullptr;
    }
    if (!c->m_socket.waitForEncrypted(timeoutMs)) {
        error = c->m_socket.error() == QAbstractSocket::SocketTimeoutError
                    ? QStringLiteral("no TLS handshake within %1 s").arg(timeoutMs / 1000.0)
                    : c->m_socket.errorString();
        return nullptr;
    }
    return c;
}

bool TlsConnection::write(QByteArrayView bytes) {
    if (m_socket.write(bytes.data(), bytes.size()) != bytes.size())
        return false;
    // Blocking like the plain socket: back only when the kernel has taken the encrypted bytes.
    while (m_socket.bytesToWrite() > 0 || m_socket.encryptedBytesToWrite() > 0)
        if (!m_socket.waitForBytesWritten(m_writeTimeoutMs))
            return false;
    return true;
}

Connection::Received TlsConnection::read(char* buffer, qsizetype capacity, int timeoutMs) {
    if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(timeoutMs))
        return {m_socket.state() == QAbstractSocket::ConnectedState &&
                        m_socket.error() == QAbstractSocket::SocketTimeoutError
                    ? Status::Idle
                    : Status::Closed,
                0};
    const qint64 n = m_socket.read(buffer, capacity);
    if (n <= 0)
        return {Status::Closed, 0};
    return {Status::Data, qsizetype(n)};
}

void TlsConnection::closeAfterLastAnswer() {
    // close_notify first, then the end of the TCP stream under the acceptor's descriptor.
    m_socket.disconnectFromHost();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.waitForDisconnected(kLingerMs);
    drainUntilClosed(m_fd);
}

QString TlsConnection::kind() const {
    switch (m_socket.sessionProtocol()) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    default:
        return QStringLiteral("TLS");
    }
}
