/*
 * ProbeNeighbours opens a UDP socket bound to the local address and a route netlink socket, then
 * hands the addresses to ProbeBatch in groups of NeighbourProbeBatch. ProbeBatch sends one empty
 * datagram to each address. It then calls ReadNeighbours repeatedly; each call dumps one
 * interface's IPv4 neighbour table into a map from address to state, until every address is
 * settled or the deadline passes. Descriptor closes both sockets on every return path.
 * InterfaceResolvesAddresses reads the interface flags and DefaultGatewayOf parses the kernel's
 * route file, both after turning the index into a name.
 */
#include "platform/NeighbourProbe.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace quillon {

namespace {

constexpr std::uint16_t ProbePort = 62630;
// How often the neighbour table is read while answers are awaited.
constexpr std::chrono::milliseconds PollInterval{20};

// Owns one descriptor and closes it when destroyed; copying is deleted so it is closed only once.
// A negative value, from a failed socket call, is held but never closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Reads errno, so it must be called before anything else can change errno.
std::string SystemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Pending means no entry yet or one still being resolved. Failed means the kernel gave up on the
// address.
enum class Entry { Pending, Answered, Failed };

struct Neighbour {
    Entry state = Entry::Pending;
    std::array<std::uint8_t, 6> hardwareAddress{};
};

// A neighbour state that names a host that answered (or is configured).
constexpr std::uint16_t AnsweredStates = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;

// One dump of the IPv4 neighbour table of `interfaceIndex`, by address.
// Returns false (with `error`) when the table cannot be read.
bool ReadNeighbours(int netlink, int interfaceIndex, std::uint32_t sequence,
                    std::unordered_map<std::uint32_t, Neighbour>& table, std::string& error)
{
    struct {
        nlmsghdr header;
        ndmsg neighbour;
    } request{};
    // The request carries only the family; replies are filtered by interface below.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.neighbour.ndm_family = AF_INET;
    if (::send(netlink, &request, request.header.nlmsg_len, 0) < 0) {
        error = SystemError("cannot ask for the neighbour table");
        return false;
    }

    // A 64 KiB buffer per thread, reused by each call on that thread. Its alignment lets the start
    // be read as an nlmsghdr.
    alignas(nlmsghdr) static thread_local char buffer[64 * 1024];
    for (;;) {
        // The caller gives the socket a one-second receive timeout, so a dump whose end never
        // comes ends here with an error.
        const ssize_t got = ::recv(netlink, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = SystemError("cannot read the neighbour table");
            return false;
        }
        int length = static_cast<int>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            // Replies that carry another sequence number, such as leftovers from an earlier dump,
            // are skipped.
            if (message->nlmsg_seq != sequence)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return true;
            if (message->nlmsg_type == NLMSG_ERROR) {
                error = "the neighbour table cannot be read (netlink error)";
                return false;
            }
            if (message->nlmsg_type != RTM_NEWNEIGH || message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
                continue;
            const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(message));
            if (neighbour->ndm_family != AF_INET || neighbour->ndm_ifindex != interfaceIndex)
                continue;
            // The attributes start after the aligned ndmsg and run to the end of this message.
            int attributesLength = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
            std::optional<std::uint32_t> address;
            std::optional<std::array<std::uint8_t, 6>> hardware;
            for (auto* attribute = reinterpret_cast<rtattr*>(
                     reinterpret_cast<char*>(const_cast<ndmsg*>(neighbour)) + NLMSG_ALIGN(sizeof(ndmsg)));
                 RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
                const std::size_t payload = RTA_PAYLOAD(attribute);
                // Only a 4-byte IPv4 destination and a 6-byte hardware address are taken;
                // attributes of other lengths are ignored.
                if (attribute->rta_type == NDA_DST && payload == 4) {
                    std::uint32_t value;
                    std::memcpy(&value, RTA_DATA(attribute), 4);
                    address = ntohl(value);
                } else if (attribute->rta_type == NDA_LLADDR && payload == 6) {
                    std::array<std::uint8_t, 6> value{};
                    std::memcpy(value.data(), RTA_DATA(attribute), 6);
                    hardware = value;
                }
            }
            if (!address)
                continue;
            Neighbour entry;
            // Answered needs both an answering state and a hardware address. An entry in such a
            // state without a hardware address stays Pending.
            if ((neighbour->ndm_state & AnsweredStates) != 0 && hardware) {
                entry.state = Entry::Answered;
                entry.hardwareAddress = *hardware;
            } else if ((neighbour->ndm_state & NUD_FAILED) != 0) {
                entry.state = Entry::Failed;
            }
            // A later entry for the same address replaces the earlier one.
            table[*address] = entry;
        }
    }
}

NeighbourProbeResult ProbeBatch(int sender, int netlink, int interfaceIndex, const std::uint32_t* addresses,
                                std::size_t count, std::chrono::milliseconds deadline, std::uint32_t& sequence)
{
    NeighbourProbeResult result;
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    int firstError = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(ProbePort);
        to.sin_addr.s_addr = htonl(addresses[i]);
        // Empty: nothing for whoever receives it to act on.
        if (::sendto(sender, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
            ++sent;
        else if (firstError == 0)
            firstError = errno;
    }
    // It is an error only when every send failed. errno is set back to the first failure so the
    // message names it.
    if (sent == 0 && count > 0) {
        errno = firstError;
        result.error = SystemError("cannot send the address probes");
        return result;
    }

    std::unordered_map<std::uint32_t, Neighbour> table;
    for (;;) {
        // Each round starts from an empty map, so only the newest dump counts.
        table.clear();
        if (!ReadNeighbours(netlink, interfaceIndex, ++sequence, table, result.error))
            return result;
        bool settled = true;
        // Every address must have an entry that is Answered or Failed; one missing or Pending
        // address keeps the loop going.
        for (std::size_t i = 0; i < count && settled; ++i) {
            const auto found = table.find(addresses[i]);
            settled = found != table.end() && found->second.state != Entry::Pending;
        }
        // The deadline counts from before the sends. A round that reaches it still uses the dump
        // it just read.
        if (settled || std::chrono::steady_clock::now() - start >= deadline)
            break;
        std::this_thread::sleep_for(PollInterval);
    }
    // Answers are collected in the order the addresses were given, not in table order.
    for (std::size_t i = 0; i < count; ++i) {
        const auto found = table.find(addresses[i]);
        if (found != table.end() && found->second.state == Entry::Answered)
            result.answered.push_back({addresses[i], found->second.hardwareAddress});
    }
    return result;
}

}  // namespace

NeighbourProbeResult ProbeNeighbours(std::uint32_t localAddress, int interfaceIndex,
                                     const std::vector<std::uint32_t>& addresses,
                                     std::chrono::milliseconds deadline)
{
    NeighbourProbeResult result;
    // With no addresses the result is empty with no error, and no socket is opened.
    if (addresses.empty())
        return result;

    Descriptor sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sender.Get() < 0) {
        result.error = SystemError("cannot open a socket for the address probes");
        return result;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(localAddress);
    // Binding to the local address makes the probes leave with it as their source address.
    if (::bind(sender.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        result.error = SystemError("cannot send from the local address");
        return result;
    }
    Descriptor netlink(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (netlink.Get() < 0) {
        result.error = SystemError("cannot open a netlink socket");
        return result;
    }
    timeval timeout{1, 0};  // a dump that never ends must not hang the probe
    ::setsockopt(netlink.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // Starts from the process id shifted left eight bits; each dump takes the next number.
    std::uint32_t sequence = static_cast<std::uint32_t>(::getpid()) << 8;
    for (std::size_t first = 0; first < addresses.size(); first += NeighbourProbeBatch) {
        // 600 addresses, for example, are probed as 256, 256 and 88, and each batch gets its own
        // deadline.
        const std::size_t count = std::min(NeighbourProbeBatch, addresses.size() - first);
        NeighbourProbeResult batch =
            ProbeBatch(sender.Get(), netlink.Get(), interfaceIndex, addresses.data() + first, count, deadline, sequence);
        // A failing batch stops the probe, but answers from earlier batches stay in the returned
        // result.
        if (!batch.error.empty()) {
            result.error = batch.error;
            return result;
        }
        result.answered.insert(result.answered.end(), batch.answered.begin(), batch.answered.end());
    }
    return result;
}

bool InterfaceResolvesAddresses(int interfaceIndex)
{
    char name[IF_NAMESIZE] = {};
    // An index that no interface has fails here and gives false.
    if (::if_indextoname(static_cast<unsigned>(interfaceIndex), name) == nullptr)
        return false;
    Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name, sizeof name);
    if (::ioctl(socket.Get(), SIOCGIFFLAGS, &request) != 0)
        return false;
    // Any failure above also gives false, so an unreadable interface counts as not resolving.
    return (request.ifr_flags & (IFF_LOOPBACK | IFF_NOARP)) == 0;
}

std::optional<std::uint32_t> DefaultGatewayOf(int interfaceIndex)
{
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(static_cast<unsigned>(interfaceIndex), name) == nullptr)
        return std::nullopt;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ..., the
    // addresses in hex as the kernel holds them (network byte order).
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the header
    std::optional<std::uint32_t> best;
    unsigned long bestMetric = 0;
    int lines = 0;
    // At most 100000 lines are read after the header.
    while (std::getline(routes, line) && ++lines <= 100000) {
        std::istringstream fields(line);
        std::string interface;
        std::string destination, gateway, flags, references, use, metric, mask;
        if (!(fields >> interface >> destination >> gateway >> flags >> references >> use >> metric >> mask))
            continue;
        if (interface != name)
            continue;
        const auto hex = [](const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); };
        // A default route has destination 0, mask 0 and the gateway flag; all other routes are
        // skipped.
        if (hex(destination) != 0 || hex(mask) != 0 || (hex(flags) & RTF_GATEWAY) == 0)
            continue;
        const unsigned long thisMetric = std::strtoul(metric.c_str(), nullptr, 10);
        // The lowest metric wins; on a tie the first line read is kept.
        if (!best || thisMetric < bestMetric) {
            // strtoul reads the hex text as the number the kernel stored, and ntohl puts it in
            // host order. On a little-endian machine "0101A8C0" becomes 0xC0A80101, which is
            // 192.168.1.1.
            best = ntohl(static_cast<std::uint32_t>(hex(gateway)));
            bestMetric = thisMetric;
        }
    }
    // nullopt when the file cannot be read, the interface has no line, or none of its lines is a
    // default route.
    return best;
}

}  // namespace quillon
