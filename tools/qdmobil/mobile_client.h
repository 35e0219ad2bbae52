#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QTcpSocket>
#include <stdexcept>

// A blocking client of the mobile data server: one connection, one session.
//
// Errors: a connection that cannot be made or is lost raises ConnectionError; an error answer of
// the server is a value (Answer::ok false), not an exception.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Answer {
    bool ok = false;
    QJsonValue result;
    int code = 0;
    QString message;
};

class MobileClient {
public:
    MobileClient(const QString& host, quint16 port, int timeoutMs);

    // Sends a request and waits for its answer. Messages without our id (notifications the
    // server may send before an answer) are passed over.
    Answer call(const QString& method, const QJsonValue& params = QJsonValue::Undefined);
    Answer login(const QString& user, const QString& password);

    // Raw lines, '\n' added on sending and dropped on reading.
    void sendLine(const QByteArray& line);
    QByteArray readLine();

private:
    QTcpSocket m_socket;
    const int m_timeoutMs;
    qint64 m_nextId = 1;
};
