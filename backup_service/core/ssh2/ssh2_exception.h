#pragma once

#include <QString>
#include <stdexcept>

// Every failure the SSH/SFTP client reports: the library's, the system's or the client's own text.
class ESSH2Exception : public std::runtime_error {
public:
    explicit ESSH2Exception(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
