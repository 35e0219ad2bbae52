#pragma once

#include "mobile_server/core/session.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <memory>
#include <optional>

// One accepted client connection as its session sees it: bytes in with a limit on the wait, whole
// answers out with blocking writes (the OutputSink the session writes to). The socket descriptor
// stays its acceptor's, who shuts it down to end the session from another thread and closes it.
class Connection : public OutputSink {
public:
    enum class Status { Data, Closed, Idle };
    struct Received {
        Status status = Status::Closed;
        qsizetype size = 0;
    };

    // Waits at most timeoutMs (-1: without limit) for bytes from the client.
    virtual Received read(char* buffer, qsizetype capacity, int timeoutMs) = 0;
    // After the server's last answer: sends it off with the end of the stream and reads what the
    // client still sends until it closes too, so that the answer is not lost to a reset.
    virtual void closeAfterLastAnswer() = 0;
    // For the operations log: "unencrypted", "TLS 1.3".
    virtual QString kind() const = 0;
};

// Plain TCP. A write that the client does not take within the socket's send timeout fails.
class PlainConnection final : public Connection {
public:
    explicit PlainConnection(int fd) : m_fd(fd) {}

    bool write(QByteArrayView bytes) override;
    Received read(char* buffer, qsizetype capacity, int timeoutMs) override;
    void closeAfterLastAnswer() override;
    QString kind() const override { return QStringLiteral("unencrypted"); }

private:
    int m_fd;
};

// TLS over the accepted socket with Qt's TLS backend, driven by the blocking waits of QSslSocket
// on the session's own thread (no event loop there).
class TlsConnection final : public Connection {
public:
    // The server's side of the handshake, at most timeoutMs. Null when it fails; error says why.
    static std::unique_ptr<TlsConnection> accept(int fd, const QSslConfiguration& tls,
                                                 int timeoutMs, int writeTimeoutMs, QString& error);

    bool write(QByteArrayView bytes) override;
    Received read(char* buffer, qsizetype capacity, int timeoutMs) override;
    void closeAfterLastAnswer() override;
    QString kind() const override;

private:
    TlsConnection(int fd, int writeTimeoutMs) : m_fd(fd), m_writeTimeoutMs(writeTimeoutMs) {}

    const int m_fd;
    const int m_writeTimeoutMs;
    // Works on a duplicate of m_fd, which it closes itself.
    QSslSocket m_socket;
};

// The first byte the client sends, left unread; empty when it closes first or sends nothing in
// time (timedOut).
std::optional<char> peekFirstByte(int fd, int timeoutMs, bool& timedOut);

// The first byte of every TLS connection (a handshake record); no request line starts with it.
inline constexpr char kTlsHandshakeByte = 0x16;
