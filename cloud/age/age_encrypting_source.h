#pragma once

#include "cloud/age/age_encryptor.h"

#include <QByteArray>
#include <QIODevice>
#include <memory>
#include <vector>

// The age encryption of a plain file as a read-only device with random access, made while it is
// read: size() is the encrypted size, and a seek starts the encryption again at the chunk that
// holds the offset with the same secrets, so a transfer continued from any offset sends the bytes
// one pass would have sent. Holds about a chunk whatever the file's size; writes nothing anywhere.
class AgeEncryptingSource : public QIODevice {
public:
    // plain (open for reading), recipients and secrets must outlive the device, and nobody else
    // may move plain's position meanwhile. Raises AgeError without a recipient.
    AgeEncryptingSource(QIODevice& plain, const std::vector<AgeRecipient>& recipients,
                        const AgeFileSecrets& secrets);
    ~AgeEncryptingSource() override;

    // ReadOnly only; the device keeps no buffer of Qt's besides its own chunk.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    // False with an error string when offset lies outside the file or the restart fails.
    bool seek(qint64 offset) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    bool restartAt(qint64 offset);
    // Feeds the next plain piece (or the end) to the encryptor.
    bool encryptMore();

    QIODevice& m_plain;
    const std::vector<AgeRecipient>& m_recipients;
    const AgeFileSecrets& m_secrets;
    qint64 m_size = 0;
    std::unique_ptr<AgeEncryptor> m_encryptor;
    std::vector<char> m_plainPiece;
    // Encrypted bytes go straight to the reader's buffer while it has room; the rest waits here.
    char* m_target = nullptr;
    qint64 m_room = 0;
    QByteArray m_waiting;
    qsizetype m_waitingAt = 0;
    bool m_finished = false;
};
