#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;
#include <vector>

// Host keys as OpenSSH prints and stores them.
namespace ssh2 {

// "SHA256:" + base64 without padding of the SHA-256 of the key blob (as `ssh-keygen -l` prints).
QString fingerprintSha256(const QByteArray& keyBlob);
// True for text of the form fingerprintSha256 gives.
bool isSha256Fingerprint(const QString& text);

// The name under which OpenSSH stores a host: "host", or "[host]:port" for a port other than 22.
QString knownHostName(const QString& host, quint16 port);

// The key blobs recorded for the host in known_hosts text read from an open device (as
// KnownHosts::keysFor reads its file).
std::vector<QByteArray> keysIn(QIODevice& file, const QString& host, quint16 port);
// The line KnownHosts::add appends for the host; afterOpenLine: the file does not end with a line
// break.
QByteArray hostLine(const QString& host, quint16 port, const QByteArray& keyBlob,
                    bool afterOpenLine);

// A known_hosts file in OpenSSH's format. Plain and hashed ("|1|") host names are matched, also
// in comma lists; negated names, wildcards and @cert-authority/@revoked lines never match.
class KnownHosts {
public:
    explicit KnownHosts(QString path) : m_path(std::move(path)) {}

    // The key blobs recorded for the host; empty when the file or the host is missing.
    std::vector<QByteArray> keysFor(const QString& host, quint16 port) const;
    // Appends one line for the host; raises ESSH2Exception naming the file when it cannot.
    void add(const QString& host, quint16 port, const QByteArray& keyBlob) const;

private:
    QString m_path;
};

} // namespace ssh2
