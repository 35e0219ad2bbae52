#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// Whether the machine has a usable network address, checked about every 500 ms on the thread
// that owns it (the UI thread), so readers need no lock.
class IpWatcher : public QObject {
    Q_OBJECT
public:
    using AddressSource = std::function<QString()>;

    // First IPv4 address of an up, non-loopback adapter in the system's order; empty when none.
    static QString systemLocalAddress();

    explicit IpWatcher(AddressSource source = systemLocalAddress, QObject* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_timer.isActive(); }
    bool IsOnline() const { return m_online; }
    const QString& CurrentIP() const { return m_currentIp; }

    // One check, as the timer makes it.
    void check();

private:
    AddressSource m_source;
    QTimer m_timer;
    QString m_currentIp;
    bool m_online = false;
    bool m_checking = false;
};
