#pragma once

#include <QTcpServer>

// A TCP port that was free a moment ago.
inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}
