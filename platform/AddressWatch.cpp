#include "platform/AddressWatch.h"

#include <QNetworkInterface>
#include <QSocketNotifier>
#include <array>
#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

namespace {

// What polling compares: every interface with its flags and addresses.
QString InterfaceListText()
{
    QString text;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        text += iface.name() + QLatin1Char(' ') + QString::number(int(iface.flags())) + QLatin1Char(' ') +
                iface.hardwareAddress();
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            text += QLatin1Char(' ') + entry.ip().toString() + QLatin1Char('/') + QString::number(entry.prefixLength());
        text += QLatin1Char('\n');
    }
    return text;
}

}  // namespace

AddressWatch::AddressWatch(QObject* parent) : QObject(parent)
{
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, &AddressWatch::changed);

    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ >= 0) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(static_cast<qintptr>(fd_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &AddressWatch::Drain);
        return;
    }
    lastSeen_ = InterfaceListText();
    poll_.setInterval(PollMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &AddressWatch::Poll);
    poll_.start();
}

AddressWatch::~AddressWatch()
{
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

void AddressWatch::Drain()
{
    // Only the fact of a change matters, not what the messages say: the
    // list is read again afterwards. Read until the socket is empty; a
    // bounded number of reads per wake keeps a flood from holding the
    // thread (the notifier wakes again for the rest).
    constexpr int MaxReadsPerWake = 256;
    alignas(nlmsghdr) std::array<char, 8192> buffer;
    bool any = false;
    for (int i = 0; i < MaxReadsPerWake; ++i) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // ENOBUFS: the kernel dropped messages because the socket was full;
        // something changed all the same.
        if (n < 0 && errno == ENOBUFS)
            any = true;
        break;
    }
    // A burst of messages is told once, at most SettleMilliseconds after its
    // first; a change after that is told again.
    if (any && !settle_.isActive())
        settle_.start();
}

void AddressWatch::Poll()
{
    const QString now = InterfaceListText();
    if (now == lastSeen_)
        return;
    lastSeen_ = now;
    emit changed();
}

}  // namespace quillon
