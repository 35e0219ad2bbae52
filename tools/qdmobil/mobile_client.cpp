#include "tools/qdmobil/mobile_client.h"

#include <QJsonDocument>
#include <QJsonObject>

MobileClient::MobileClient(const QString& host, quint16 port, int timeoutMs)
    : m_timeoutMs(timeoutMs) {
    m_socket.connectToHost(host, port);
    if (!m_socket.waitForConnected(m_timeoutMs))
        throw ConnectionError(QStringLiteral("cannot connect to %1 port %2: %3")
                                  .arg(host)
                                  .arg(port)
                                  .arg(m_socket.errorString())
                                  .toStdString());
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void MobileClient::sendLine(const QByteArray& line) {
    m_socket.write(line + '\n');
    while (m_socket.bytesToWrite() > 0)
        if (!m_socket.waitForBytesWritten(m_timeoutMs))
            throw ConnectionError(
                m_socket.state() == QAbstractSocket::ConnectedState
                    ? QStringLiteral("sending failed: %1").arg(m_socket.errorString()).toStdString()
                    : QStringLiteral("connection closed by the server").toStdString());
}

QByteArray MobileClient::readLine() {
    while (!m_socket.canReadLine()) {
        if (!m_socket.waitForReadyRead(m_timeoutMs))
            throw ConnectionError(
                m_socket.state() == QAbstractSocket::ConnectedState
                    ? QStringLiteral("no answer within %1 ms").arg(m_timeoutMs).toStdString()
                    : QStringLiteral("connection closed by the server").toStdString());
    }
    QByteArray line = m_socket.readLine();
    line.chop(1);
    return line;
}

Answer MobileClient::call(const QString& method, const QJsonValue& params,
                          const Notification& onNotification) {
    const qint64 id = m_nextId++;
    QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("method"), method}};
    if (!params.isUndefined())
        request.insert(QStringLiteral("params"), params);
    sendLine(QJsonDocument(request).toJson(QJsonDocument::Compact));
    for (;;) {
        const QJsonObject reply = QJsonDocument::fromJson(readLine()).object();
        const QJsonValue replyId = reply.value(QStringLiteral("id"));
        if (onNotification && replyId.isUndefined() && reply.contains(u"method")) {
            onNotification(reply);
            continue;
        }
        // An error about a line the server could not read carries a null id.
        if (replyId.toInteger(-1) != id && !(replyId.isNull() && reply.contains(u"error")))
            continue;
        Answer answer;
        answer.ok = reply.contains(QStringLiteral("result"));
        answer.result = reply.value(QStringLiteral("result"));
        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
        answer.code = error.value(QStringLiteral("code")).toInt();
        answer.message = error.value(QStringLiteral("message")).toString();
        return answer;
    }
}

Answer MobileClient::login(const QString& user, const QString& password) {
    return call(QStringLiteral("Login"), QJsonObject{{QStringLiteral("User"), user},
                                                     {QStringLiteral("Password"), password}});
}
