#pragma once

#include "cloud/age/age_encryptor.h"

#include <QBuffer>
#include <QByteArray>
#include <vector>

// plain encrypted to recipients by our encryptor with fresh secrets, as the upload writes it.
inline QByteArray encryptedByUs(const QByteArray& plain,
                                const std::vector<AgeRecipient>& recipients) {
    QBuffer in;
    in.setData(plain);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ageEncrypt(in, out, recipients);
    return out.data();
}
