#include "mobile_server/core/tls_credentials.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <array>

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
    return tls;
}

QString certificateFingerprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}
