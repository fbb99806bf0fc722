#include "tools/devsim/Simulator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/Error.h"
#include "platform/UdpSocket.h"
#include "protocol/Subnet.h"
#include "protocol/TerminalText.h"
#include "tools/devsim/Responder.h"

namespace quillon::devsim {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) { stopSignal = signal; }

// SIGINT and SIGTERM stay blocked except while the loop waits in ppoll, so a
// signal either ends the wait at once or is seen before the next one starts.
sigset_t BlockStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &stops, &previous);
    sigdelset(&previous, SIGINT);
    sigdelset(&previous, SIGTERM);
    return previous;
}

// The name of the interface that holds `address`, or an empty text.
std::string InterfaceHolding(const std::string& address)
{
    in_addr wanted{};
    if (::inet_pton(AF_INET, address.c_str(), &wanted) != 1)
        return {};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::string name;
    for (const ifaddrs* entry = list; entry != nullptr && name.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == wanted.s_addr)
            name = entry->ifa_name;
    }
    ::freeifaddrs(list);
    return name;
}

// Everything printed goes through here: device texts and interface names
// may hold bytes a terminal would act on.
void PrintLine(const std::string& line)
{
    const std::string shown = EscapeForTerminal(line);
    std::fputs(shown.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& text)
{
    const std::string shown = EscapeForTerminal(text);
    std::fprintf(stderr, "quillon-devsim: %s\n", shown.c_str());
}

// Sends one reply. With a source address or to the limited broadcast it
// carries IP_PKTINFO: ipi_spec_dst sets the source address, ipi_ifindex the
// interface (without a default route the kernel knows no way for
// 255.255.255.255 unless it is told the interface). Returns 0 or errno.
int SendReply(int fd, const Reply& reply, std::uint32_t source)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ReplyPort);
    to.sin_addr.s_addr = htonl(reply.host);
    iovec data{const_cast<Byte*>(reply.bytes.data()), reply.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    const bool broadcast = reply.host == LimitedBroadcast;
    if (broadcast || source != 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = broadcast ? static_cast<int>(reply.interfaceIndex) : 0;
        info.ipi_spec_dst.s_addr = htonl(source);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    return ::sendmsg(fd, &message, 0) < 0 ? errno : 0;
}

// Whether a device's address can be the source of its replies: it must be
// a local address of this namespace. Answers are kept, so the question is
// asked once per address; the table is emptied when it grows large (devices
// can be moved to ever new addresses).
class DeviceSources {
public:
    explicit DeviceSources(bool quiet) : quiet_(quiet) {}

    bool Usable(std::uint32_t address)
    {
        if (const auto known = known_.find(address); known != known_.end())
            return known->second;
        if (known_.size() >= 4 * static_cast<std::size_t>(MaxDevices))
            known_.clear();
        const bool usable = IsLocal(address);
        known_[address] = usable;
        if (!usable)
            SayOnce(address);
        return usable;
    }

    // The address was taken locally, but the kernel refused to send from it
    // (a broadcast address of a local subnet, say).
    void Refused(std::uint32_t address)
    {
        known_[address] = false;
        SayOnce(address);
    }

private:
    static bool IsLocal(std::uint32_t address)
    {
        // Not 0.0.0.0, multicast, reserved or the limited broadcast; the
        // rest is local exactly when a socket can be bound to it.
        if (address == 0 || address >= 0xE0000000u)
            return false;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(address);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
        ::close(fd);
        return bound;
    }

    void SayOnce(std::uint32_t address)
    {
        if (said_ || quiet_)
            return;
        said_ = true;
        PrintLine("quillon-devsim: device address " + Ipv4Text(address) +
                  " is not an address of this namespace, so replies of such devices leave from the "
                  "address the system picks (reported once)");
    }

    bool quiet_;
    bool said_ = false;
    std::unordered_map<std::uint32_t, bool> known_;
};

void Send(int fd, const Reply& reply, DeviceSources& sources)
{
    const std::uint32_t source = reply.source != 0 && sources.Usable(reply.source) ? reply.source : 0;
    int error = SendReply(fd, reply, source);
    if (source != 0 && (error == EINVAL || error == ENETUNREACH || error == EADDRNOTAVAIL)) {
        error = SendReply(fd, reply, 0);
        if (error == 0)
            sources.Refused(source);
    }
    if (error != 0) {
        // One failed reply (no route back, say) does not end the simulator.
        PrintError("sending " + std::to_string(reply.bytes.size()) + " bytes to " + Ipv4Text(reply.host) + ":" +
                   std::to_string(ReplyPort) + " failed: " + std::strerror(error));
    }
}

}  // namespace

std::vector<std::string> NonLoopbackInterfacesUp()
{
    std::vector<std::string> names;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {"(interfaces could not be listed: " + std::string(std::strerror(errno)) + ")"};
    // Every interface appears once per address family (AF_PACKET for all).
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const std::string name = entry->ifa_name;
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    ::freeifaddrs(list);
    return names;
}

int RunSimulator(Fleet& fleet, const LoopOptions& options)
{
    const bool quiet = options.quiet;

    // Unless told which interface to serve, answer only where nobody but
    // loopback can hear: a simulator on a real network would answer other
    // people's discovery broadcasts with devices that do not exist.
    if (options.bindAddress.empty() && !options.allowNetwork) {
        if (const auto up = NonLoopbackInterfacesUp(); !up.empty()) {
            std::string names;
            for (const std::string& name : up)
                names += (names.empty() ? "" : ", ") + name;
            PrintError("refusing to start: an interface other than loopback is up (" + names +
                       "). On a real network the simulated devices would answer other people's discovery "
                       "broadcasts with fake devices. Run it in a network namespace of its own (unshare -n sh "
                       "-c 'ip link set lo up; quillon-devsim ...'), serve one interface with --bind ADDRESS, or "
                       "give --allow-network.");
            return RefusedOnNetwork;
        }
    }

    const sigset_t waitMask = BlockStopSignals();

    // One segment only: a socket bound to a unicast address would never see
    // the limited broadcasts that discovery uses, so the socket stays on
    // 0.0.0.0 and is tied to the interface instead.
    std::string interfaceName;
    if (!options.bindAddress.empty()) {
        interfaceName = InterfaceHolding(options.bindAddress);
        if (interfaceName.empty()) {
            PrintError("--bind " + options.bindAddress + ": no interface of this namespace holds that address");
            return 1;
        }
    }

    UdpSocket socket;
    try {
        socket.SetReuseAddress(true);
        socket.SetBroadcast(true);
        socket.SetReceiveBuffer(1 << 20, true);
        socket.SetPacketInfo(true);  // the interface each request came in on
        if (!interfaceName.empty() &&
            ::setsockopt(socket.Descriptor(), SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                         static_cast<socklen_t>(interfaceName.size())) != 0)
            throw PlatformError("SO_BINDTODEVICE " + interfaceName + ": " + std::strerror(errno));
        socket.Bind("0.0.0.0", DevicePort);
    } catch (const PlatformError& error) {
        PrintError("cannot bind UDP 0.0.0.0:" + std::to_string(DevicePort) + ": " + error.what());
        return 1;
    }
    PrintLine("quillon-devsim: " + std::to_string(fleet.Devices().size()) + " devices listening on 0.0.0.0:" +
              std::to_string(DevicePort) +
              (interfaceName.empty() ? "" : " of " + interfaceName + " (" + options.bindAddress + ") only"));

    Responder responder(fleet, options.maxPending, options.sourceFromDevice);
    DeviceSources sources(quiet);
    std::vector<Byte> buffer(65536);

    while (stopSignal == 0) {
        const auto now = Clock::now();
        while (const auto due = responder.Queue().PopDue(now))
            Send(socket.Descriptor(), *due, sources);

        timespec timeout{};
        const timespec* wait = nullptr;
        if (const auto next = responder.Queue().NextDue()) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now);
            timeout.tv_sec = static_cast<std::time_t>(left.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
            wait = &timeout;
        }
        pollfd watch{socket.Descriptor(), POLLIN, 0};
        const int ready = ::ppoll(&watch, 1, wait, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            PrintError(std::string("waiting for datagrams failed: ") + std::strerror(errno));
            return 1;
        }
        if (ready == 0 || (watch.revents & POLLIN) == 0)
            continue;

        std::optional<UdpSocket::Arrival> received;
        try {
            received = socket.ReceiveArrival(buffer.data(), buffer.size());
        } catch (const PlatformError& error) {
            PrintError(std::string("receiving failed: ") + error.what());
            continue;
        }
        if (!received)
            continue;

        const Arrival arrival{received->sourceAddress, received->sourcePort,
                              static_cast<unsigned>(received->interfaceIndex), received->destinationAddress};
        const Responder::Outcome outcome = responder.Receive(buffer.data(), received->length, arrival, Clock::now());
        for (const Reply& reply : outcome.now)
            Send(socket.Descriptor(), reply, sources);
        if (!quiet)
            PrintLine(outcome.line);
    }

    // With --quiet the last line still comes when replies were lost to a
    // full queue: that is worth knowing.
    if (!quiet || responder.Queue().Dropped() > 0)
        PrintLine(responder.StopLine(stopSignal == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}

}  // namespace quillon::devsim
