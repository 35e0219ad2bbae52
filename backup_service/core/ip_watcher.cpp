#include "backup_service/core/ip_watcher.h"

#include <QNetworkInterface>

QString IpWatcher::systemLocalAddress() {
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !entry.isTemporary())
                return ip.toString();
        }
    }
    return {};
}

IpWatcher::IpWatcher(AddressSource source, QObject* parent)
    : QObject(parent), m_source(std::move(source)) {
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &IpWatcher::check);
}

void IpWatcher::setActive(bool active) {
    if (active && !m_timer.isActive())
        m_timer.start();
    else if (!active)
        m_timer.stop();
}

void IpWatcher::check() {
    if (m_checking)
        return;
    m_checking = true;
    try {
        m_currentIp = m_source();
        m_online = !m_currentIp.isEmpty() && m_currentIp != QStringLiteral("127.0.0.1") &&
                   m_currentIp != QStringLiteral("::1");
    } catch (...) {
        // A failed check leaves the last known state.
    }
    m_checking = false;
}
