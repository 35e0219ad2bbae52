#pragma once

#include <QByteArray>
#include <QString>

// The login mobile clients must give ([MOBIL] KULLANICI and SIFRE). Only digests are kept, and
// they are compared in time that does not depend on where the texts differ.
class Credentials {
public:
    Credentials(const QString& user, const QString& password);

    bool matches(const QString& user, const QString& password) const;

private:
    QByteArray m_user;
    QByteArray m_password;
};
