#include "cloud/age/age_encrypting_source.h"

#include "cloud/age/age_error.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>

AgeEncryptingSource::AgeEncryptingSource(QIODevice& plain,
                                         const std::vector<AgeRecipient>& recipients,
                                         const AgeFileSecrets& secrets)
    : m_plain(plain), m_recipients(recipients), m_secrets(secrets),
      m_plainPiece(std::size_t(ageformat::chunkBytes)) {
    m_size = AgeEncryptor(recipients, secrets, [](QByteArrayView) {}).encryptedSize(plain.size());
    m_waiting.reserve(ageformat::sealedChunkBytes);
}

AgeEncryptingSource::~AgeEncryptingSource() {
    OPENSSL_cleanse(m_plainPiece.data(), m_plainPiece.size());
}

bool AgeEncryptingSource::open(OpenMode mode) {
    if ((mode & ReadWrite) != ReadOnly) {
        setErrorString(QStringLiteral("An encrypted archive is read only."));
        return false;
    }
    if (!QIODevice::open(mode | Unbuffered))
        return false;
    if (restartAt(0))
        return true;
    QIODevice::close();
    return false;
}

bool AgeEncryptingSource::seek(qint64 offset) {
    if (offset < 0 || offset > m_size) {
        setErrorString(QStringLiteral("Offset %1 lies outside the encrypted archive of %2 bytes.")
                           .arg(offset)
                           .arg(m_size));
        return false;
    }
    return QIODevice::seek(offset) && restartAt(offset);
}

bool AgeEncryptingSource::restartAt(qint64 offset) {
    m_encryptor.reset();
    m_waiting.clear();
    m_waitingAt = 0;
    m_finished = false;
    try {
        m_encryptor =
            std::make_unique<AgeEncryptor>(m_recipients, m_secrets, [this](QByteArrayView bytes) {
                const qint64 direct = std::min<qint64>(m_room, bytes.size());
                if (direct > 0) {
                    std::memcpy(m_target, bytes.data(), std::size_t(direct));
                    m_target += direct;
                    m_room -= direct;
                }
                m_waiting.append(bytes.sliced(direct));
            });
        const qint64 plainOffset = m_encryptor->resumeAt(offset);
        if (m_plain.seek(plainOffset))
            return true;
        setErrorString(m_plain.errorString());
    } catch (const AgeError& e) {
        setErrorString(e.message());
    }
    m_encryptor.reset();
    return false;
}

bool AgeEncryptingSource::encryptMore() {
    const qint64 got = m_plain.read(m_plainPiece.data(), qint64(m_plainPiece.size()));
    if (got < 0) {
        setErrorString(m_plain.errorString());
        return false;
    }
    try {
        if (got == 0) {
            m_encryptor->finish();
            m_finished = true;
        } else {
            m_encryptor->write(QByteArrayView(m_plainPiece.data(), got));
        }
    } catch (const AgeError& e) {
        setErrorString(e.message());
        return false;
    }
    return true;
}

qint64 AgeEncryptingSource::readData(char* data, qint64 maxSize) {
    if (!m_encryptor)
        return -1;
    const qint64 waiting = std::min<qint64>(maxSize, m_waiting.size() - m_waitingAt);
    if (waiting > 0)
        std::memcpy(data, m_waiting.constData() + m_waitingAt, std::size_t(waiting));
    m_waitingAt += waiting;
    if (m_waitingAt == m_waiting.size()) {
        m_waiting.clear();
        m_waitingAt = 0;
    }
    m_target = data + waiting;
    m_room = maxSize - waiting;
    while (m_room > 0 && !m_finished) {
        if (!encryptMore()) {
            // The encryptor's state is unknown after a failure: only a seek starts it again.
            m_encryptor.reset();
            return -1;
        }
    }
    const qint64 done = maxSize - m_room;
    m_target = nullptr;
    m_room = 0;
    return done;
}

qint64 AgeEncryptingSource::writeData(const char*, qint64) {
    return -1;
}
