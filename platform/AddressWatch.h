// Tells when the system's network interfaces or their IPv4 addresses
// change: an adapter plugged in or pulled out, an address added or removed,
// a link going up or down.
//
// Listens on a route netlink socket (RTMGRP_LINK and RTMGRP_IPV4_IFADDR);
// the kernel writes to it on every such change, and any user may listen.
// Changes that come together (a new adapter brings several messages) are
// told once, after a short settling time. Where the socket cannot be opened,
// the interface list is compared every PollMilliseconds instead.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

namespace quillon {

class AddressWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int SettleMilliseconds = 150;
    static constexpr int PollMilliseconds = 2000;

    explicit AddressWatch(QObject* parent = nullptr);
    ~AddressWatch() override;

    // True when the kernel tells of changes; false when the list is polled.
    bool FromKernel() const { return fd_ >= 0; }

signals:
    void changed();

private:
    void Drain();
    void Poll();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
    QTimer poll_;
    QString lastSeen_;  // polling: the interface list as last seen
};

}  // namespace quillon
