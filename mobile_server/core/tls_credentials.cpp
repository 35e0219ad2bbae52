#include "mobile_server/core/tls_credentials.h"

#include "common/unique_fd.h"
#include "mobile_server/core/connection.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <array>
#include <latch>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

[[noreturn]] void fail(const QString& text) {
    throw TlsSetupError(text.toStdString());
}

QByteArray readPem(const QString& path, const char* key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read %1 (key %2 of section [MOBIL]): %3")
                 .arg(path, QLatin1String(key), file.errorString()));
    return file.readAll();
}

// OpenSSL finds a key that does not belong to the certificate only in a handshake, and that must
// stop the start, not fail every session: so one handshake with itself over loopback, with the
// sessions' own code on the server's side. Empty when it works; the reason otherwise.
QString handshakeWithItself(const QSslConfiguration& tls) {
    constexpr int kWaitMs = 10000;
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {}; // no loopback here: the sessions will tell
    const quint16 port = ntohs(address.sin_port);
    // The client stays until the server's side is done, so that its end cannot cut the
    // handshake short there.
    std::latch serverDone(1);
    std::thread client([port, &serverDone] {
        QSslSocket socket;
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.setSslConfiguration(c);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        // Its Finished message waits in Qt's buffer until something flushes it.
        if (socket.waitForEncrypted(kWaitMs))
            socket.flush();
        serverDone.wait();
    });
    QString error;
    const UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted && !TlsConnection::accept(accepted.get(), tls, kWaitMs, kWaitMs, error))
        ::shutdown(accepted.get(), SHUT_RDWR);
    serverDone.count_down();
    client.join();
    return error;
}

} // namespace

QSslConfiguration serverTlsConfiguration(const QString& certificatePath,
                                         const QString& privateKeyPath) {
    if (!QSslSocket::supportsSsl())
        fail(QStringLiteral("TLS is not available: Qt found no TLS backend with OpenSSL (%1)")
                 .arg(QSslSocket::availableBackends().join(QStringLiteral(", "))));

    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(readPem(certificatePath, "SERTIFIKA"), QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull())
        fail(QStringLiteral("%1 (key SERTIFIKA of section [MOBIL]) holds no PEM certificate")
                 .arg(certificatePath));

    const QByteArray keyPem = readPem(privateKeyPath, "OZEL_ANAHTAR");
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : std::array{QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        fail(QStringLiteral("%1 (key OZEL_ANAHTAR of section [MOBIL]) holds no unencrypted PEM "
                            "private key (RSA, EC or DSA)")
                 .arg(privateKeyPath));

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    const QString error = handshakeWithItself(tls);
    if (!error.isEmpty())
        fail(QStringLiteral("The private key in %1 (OZEL_ANAHTAR) does not fit the certificate in "
                            "%2 (SERTIFIKA): a TLS handshake with it fails: %3")
                 .arg(privateKeyPath, certificatePath, error));
    return tls;
}

QString certificateFingerprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}
