#include "mobile_server/core/login.h"

#include <QCryptographicHash>

namespace {

// Hashing first gives texts of any length digests of one length to compare.
QByteArray digest(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

// Every byte is looked at, whatever the first difference.
bool sameDigest(const QByteArray& a, const QByteArray& b) {
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

Credentials::Credentials(const QString& user, const QString& password)
    : m_user(digest(user)), m_password(digest(password)) {}

bool Credentials::matches(const QString& user, const QString& password) const {
    // Both comparisons run, so a wrong user name costs the same time as a wrong password.
    const bool userMatches = sameDigest(m_user, digest(user));
    const bool passwordMatches = sameDigest(m_password, digest(password));
    return userMatches & passwordMatches;
}
