/*
 * Wraps one IPv4 datagram descriptor, with setters for socket options and three ways to receive.
 * Receive reads one datagram and its source. ReceiveArrival also decodes the control messages
 * turned on by SetPacketInfo, SetReceiveTimestamps and SetDropCounts. ReceiveBurst fills the
 * preallocated slots of a Burst with one recvmmsg call, and both of these use ArrivalOf as their
 * decoder. Most failures throw PlatformError with the system's error text, while a read with
 * nothing waiting gives nullopt or Empty. PortGuard binds an abstract local socket named after a
 * port, so a second guard for the same port fails while the first one lives.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/Error.h"

namespace quillon {

namespace {

// Takes the error number as an argument, so callers can save errno before close or other calls
// overwrite it.
[[noreturn]] void ThrowErrno(int error)
{
    throw PlatformError(std::strerror(error));
}

sockaddr_in MakeAddress(const std::string& address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // An empty text means any local address. Otherwise only dotted IPv4 text is accepted, so
    // "localhost" throws.
    if (address.empty()) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw PlatformError("Invalid IPv4 address: " + address);
    }
    return sa;
}

void SetFlag(int fd, int level, int option, bool on)
{
    const int value = on ? 1 : 0;
    if (::setsockopt(fd, level, option, &value, sizeof value) != 0)
        ThrowErrno(errno);
}

// Room for the control messages one datagram may carry.
constexpr std::size_t ControlSize =
    CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(in_pktinfo)) + 64;

// Resets every field, including lengths the kernel overwrote on an earlier receive. It then points
// the header at one buffer, the source address and the control area.
void PrepareHeader(msghdr& header, iovec& data, sockaddr_in& source, unsigned char* control)
{
    header = {};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_name = &source;
    header.msg_namelen = sizeof source;
    header.msg_control = control;
    header.msg_controllen = ControlSize;
}

// The source and the control messages of a received datagram.
UdpSocket::Arrival ArrivalOf(const msghdr& header, std::size_t received, std::size_t capacity)
{
    UdpSocket::Arrival arrival;
    // With MSG_TRUNC, received is the datagram's real size. A 2000-byte datagram read into a
    // 1500-byte buffer gives length 1500 and truncated true.
    arrival.length = received < capacity ? received : capacity;
    arrival.truncated = received > capacity || (header.msg_flags & MSG_TRUNC) != 0;
    // The source fields are filled only when the kernel wrote a whole IPv4 address.
    if (header.msg_namelen >= sizeof(sockaddr_in)) {
        const auto* source = static_cast<const sockaddr_in*>(header.msg_name);
        if (source->sin_family == AF_INET) {
            arrival.sourceAddress = ntohl(source->sin_addr.s_addr);
            arrival.sourcePort = ntohs(source->sin_port);
        }
    }
    // The CMSG macros take a non-const header; nothing is written through it.
    auto& h = const_cast<msghdr&>(header);
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
            arrival.receivedNs = static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
                   c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
            std::uint32_t drops = 0;
            std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
            // The kernel's running count of datagrams this socket dropped, as carried with this
            // datagram.
            arrival.drops = drops;
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
                   c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            arrival.destinationAddress = ntohl(info.ipi_addr.s_addr);
            // The local address the datagram was sent to, and the interface it came in on.
            arrival.interfaceIndex = info.ipi_ifindex;
        }
    }
    return arrival;
}

}  // namespace

UdpSocket::UdpSocket()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        ThrowErrno(errno);
}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Close()
{
    // Setting fd_ to -1 makes a second call do nothing, for example the destructor's call after an
    // explicit Close.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void UdpSocket::Bind(const std::string& address, std::uint16_t port)
{
    const sockaddr_in sa = MakeAddress(address, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        ThrowErrno(errno);
}

void UdpSocket::SetReuseAddress(bool on) { SetFlag(fd_, SOL_SOCKET, SO_REUSEADDR, on); }

void UdpSocket::SetReusePort(bool on) { SetFlag(fd_, SOL_SOCKET, SO_REUSEPORT, on); }

void UdpSocket::SetBroadcast(bool on) { SetFlag(fd_, SOL_SOCKET, SO_BROADCAST, on); }

int UdpSocket::SetReceiveBuffer(int bytes, bool force)
{
    // The kernel doubles the value it is given and reports the doubled size.
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // The reported, doubled size is compared with the request. Asking for 1000 bytes, the kernel
    // reports 2000, which is not below 1000, so no forcing is tried. Neither setsockopt result is
    // checked; the size read back is the answer.
    if (force && ReceiveBufferSize() < bytes)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);  // needs privilege; may fail
    return ReceiveBufferSize();
}

int UdpSocket::ReceiveBufferSize() const
{
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &value, &size) != 0)
        ThrowErrno(errno);
    return value;
}

void UdpSocket::SetNonBlocking(bool on)
{
    // Reads the current flags first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(fd_, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0)
        ThrowErrno(errno);
}

// After Bind with port 0, this gives the port the kernel picked.
std::uint16_t UdpSocket::LocalPort() const
{
    sockaddr_in sa{};
    socklen_t size = sizeof sa;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &size) != 0)
        ThrowErrno(errno);
    return ntohs(sa.sin_port);
}

void UdpSocket::SendTo(const void* data, std::size_t length, const std::string& host, std::uint16_t port)
{
    const sockaddr_in sa = MakeAddress(host, port);
    for (;;) {
        const ssize_t sent =
            ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        if (sent >= 0)
            return;
        // An interrupted send is retried; any other failure throws.
        if (errno != EINTR)
            ThrowErrno(errno);
    }
}

std::optional<UdpSocket::Received> UdpSocket::Receive(void* buffer, std::size_t capacity)
{
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC makes the call report the datagram's real length, so that an
    // oversized datagram is recognised rather than silently cut.
    const ssize_t n =
        ::recvfrom(fd_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
        // Nothing waiting on a non-blocking socket, or an interrupted call, is not an error and
        // gives nullopt.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return std::nullopt;
        ThrowErrno(errno);
    }
    Received r;
    // fullLength can exceed capacity; comparing the two tells the caller the datagram was cut.
    r.fullLength = static_cast<std::size_t>(n);
    r.length = r.fullLength < capacity ? r.fullLength : capacity;
    r.sourceAddress = ntohl(from.sin_addr.s_addr);
    r.sourcePort = ntohs(from.sin_port);
    return r;
}

void UdpSocket::SetPacketInfo(bool on) { SetFlag(fd_, IPPROTO_IP, IP_PKTINFO, on); }

void UdpSocket::SetReceiveTimestamps(bool on) { SetFlag(fd_, SOL_SOCKET, SO_TIMESTAMPNS, on); }

void UdpSocket::SetDropCounts(bool on) { SetFlag(fd_, SOL_SOCKET, SO_RXQ_OVFL, on); }

std::optional<std::uint32_t> UdpSocket::KernelDrops() const
{
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    // nullopt when the call fails or returns too few values to reach the drops slot.
    if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
        size < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t))
        return std::nullopt;
    return info[SK_MEMINFO_DROPS];
}

void UdpSocket::SpreadAtRandom(unsigned count)
{
    // A classic BPF program for the reuse-port group. It loads a random 32-bit value, takes it
    // modulo count and returns the remainder as the index of the group's socket that gets the
    // datagram. With count 4, that index is 0 to 3.
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)},
        {BPF_ALU | BPF_MOD | BPF_K, 0, 0, count},
        {BPF_RET | BPF_A, 0, 0, 0},
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    ::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program);
}

std::optional<UdpSocket::Arrival> UdpSocket::ReceiveArrival(void* buffer, std::size_t capacity)
{
    // Never blocks, whatever SetNonBlocking set, because the call passes MSG_DONTWAIT.
    iovec data{buffer, capacity};
    sockaddr_in source{};
    alignas(cmsghdr) unsigned char control[ControlSize];
    msghdr header{};
    PrepareHeader(header, data, source, control);
    // MSG_TRUNC: the real length of a datagram longer than the buffer.
    const ssize_t n = ::recvmsg(fd_, &header, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return std::nullopt;
        ThrowErrno(errno);
    }
    return ArrivalOf(header, static_cast<std::size_t>(n), capacity);
}

// Storage for every slot of a burst. Slot i uses buffer bytes from i*slotSize and control bytes
// from i*ControlSize.
struct UdpSocket::Burst::Slots {
    std::size_t slotSize = 0;
    std::vector<std::uint8_t> buffers;
    std::vector<iovec> iov;
    std::vector<mmsghdr> messages;
    std::vector<sockaddr_in> sources;
    std::vector<unsigned char> control;  // ControlSize per slot, aligned for cmsghdr
};

UdpSocket::Burst::Burst(std::size_t slots, std::size_t slotSize)
    : slots_(std::make_unique<Slots>()), arrivals_(std::make_unique<Arrival[]>(slots))
{
    // Each slot's control area starts at a multiple of ControlSize, so this keeps every one
    // aligned for cmsghdr.
    static_assert(ControlSize % alignof(cmsghdr) == 0);
    slots_->slotSize = slotSize;
    slots_->buffers.resize(slots * slotSize);
    slots_->iov.resize(slots);
    slots_->messages.resize(slots);
    slots_->sources.resize(slots);
    slots_->control.resize(slots * ControlSize);
}

UdpSocket::Burst::~Burst() = default;

const std::uint8_t* UdpSocket::Burst::Data(std::size_t i) const
{
    // There is no bounds check; only i below the count of the last read gives received data.
    return slots_->buffers.data() + i * slots_->slotSize;
}

// True when the last read filled every slot.
bool UdpSocket::Burst::Full() const { return count_ == slots_->messages.size(); }

UdpSocket::BurstResult UdpSocket::ReceiveBurst(Burst& burst)
{
    Burst::Slots& s = *burst.slots_;
    // Reset first, so an empty or failed read leaves no arrivals from the previous burst.
    burst.count_ = 0;
    const std::size_t slots = s.messages.size();
    // The headers are rebuilt on each call because recvmmsg overwrote their lengths and flags.
    for (std::size_t i = 0; i < slots; ++i) {
        s.iov[i] = {s.buffers.data() + i * s.slotSize, s.slotSize};
        s.messages[i] = {};
        PrepareHeader(s.messages[i].msg_hdr, s.iov[i], s.sources[i], s.control.data() + i * ControlSize);
    }
    const int count = ::recvmmsg(fd_, s.messages.data(), static_cast<unsigned>(slots), MSG_DONTWAIT, nullptr);
    // Zero messages or would-block gives Empty; other errors give Failed instead of throwing.
    if (count <= 0) {
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return BurstResult::Failed;
        return BurstResult::Empty;
    }
    burst.count_ = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < burst.count_; ++i)
        burst.arrivals_[i] = ArrivalOf(s.messages[i].msg_hdr, s.messages[i].msg_len, s.slotSize);
    return BurstResult::Read;
}

PortGuard::PortGuard(std::uint16_t port)
{
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        ThrowErrno(errno);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    // Port 5000, for example, gives the name "quillon-reply-port-5000".
    const std::string text = "quillon-reply-port-" + std::to_string(port);
    // sun_path was zeroed, so the name starts with a zero byte and lives in the abstract
    // namespace. No file is made, and the name goes away when the descriptor closes.
    std::memcpy(name.sun_path + 1, text.data(), text.size());  // sun_path[0] = 0: abstract
    // The length covers exactly the leading zero byte and the text, with no terminator, since
    // every byte counts in an abstract name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    // A bind to the same name fails while another descriptor holds it; that failure is what makes
    // this a guard.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&name), length) != 0) {
        // errno is saved before close can change it.
        const int error = errno;
        ::close(fd_);
        ThrowErrno(error);
    }
}

PortGuard::~PortGuard() { ::close(fd_); }

}  // namespace quillon
