#pragma once

#include <QSslConfiguration>
#include <QString>
#include <stdexcept>

// The server's certificate or private key cannot be used; the message names the file and why.
class TlsSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The TLS side of every session: the certificate (and any chain after it) and the private key
// from PEM files, TLS 1.2 or later, no client certificates. Raises TlsSetupError when Qt's TLS
// backend is missing, a file cannot be read or holds no usable PEM, or the key does not fit the
// certificate (tried in one handshake over loopback).
QSslConfiguration serverTlsConfiguration(const QString& certificatePath,
                                         const QString& privateKeyPath);

// The SHA-256 fingerprint clients pin, as upper-case hex pairs joined by colons.
QString certificateFingerprint(const QSslCertificate& certificate);
