#include "operations/ReplyListener.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <numeric>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "operations/Clock.h"
#include "platform/Error.h"
#include "platform/UdpSocket.h"

namespace quillon {

namespace {

// Datagrams taken from the kernel per system call.
constexpr unsigned BurstSlots = 64;
// Calls per socket in one pass over several sockets, so that one busy
// socket cannot hold back the others' datagrams for long.
constexpr int CallsPerSocketAndPass = 8;

struct ControlData {
    std::int64_t receivedNs = 0;
    bool hasDrops = false;
    std::uint32_t drops = 0;
};

DatagramOrigin OriginOf(const msghdr& header, ControlData& control)
{
    DatagramOrigin origin;
    if (header.msg_namelen >= sizeof(sockaddr_in)) {
        const auto* source = static_cast<const sockaddr_in*>(header.msg_name);
        if (source->sin_family == AF_INET) {
            origin.sourceAddress = ntohl(source->sin_addr.s_addr);
            origin.sourcePort = ntohs(source->sin_port);
        }
    }
    control = {};
    for (const cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            origin.receivedNs = static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
                   c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
            std::memcpy(&control.drops, CMSG_DATA(c), sizeof control.drops);
            control.hasDrops = true;
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
                   c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            origin.destinationAddress = ntohl(info.ipi_addr.s_addr);
            origin.interfaceIndex = info.ipi_ifindex;
        }
    }
    control.receivedNs = origin.receivedNs;
    return origin;
}

// The kernel's drop count of one socket (receive buffer full and the
// like), or nullopt when the kernel does not tell.
std::optional<std::uint32_t> SocketDrops(int fd)
{
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 || size < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t))
        return std::nullopt;
    return info[SK_MEMINFO_DROPS];
}

// Sockets that share a port must all be one program's: an abstract local
// socket named after the port, which exists as long as its descriptor is
// open, stops a second listener in this network namespace before it can
// join the group. Throws "Address already in use" when it is taken.
int TakePortGuard(std::uint16_t port)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw PlatformError(std::strerror(errno));
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string text = "quillon-reply-port-" + std::to_string(port);
    std::memcpy(name.sun_path + 1, text.data(), text.size());  // sun_path[0] = 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&name), length) != 0) {
        const int error = errno;
        ::close(fd);
        throw PlatformError(std::strerror(error));
    }
    return fd;
}

// Spreads the datagrams over the `count` sockets of a group at random, so
// that replies from one source fill every buffer, not just one.
void SpreadAtRandom(int fd, unsigned count)
{
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)},
        {BPF_ALU | BPF_MOD | BPF_K, 0, 0, count},
        {BPF_RET | BPF_A, 0, 0, 0},
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    // Without it the kernel spreads by source address and port: still
    // correct, only less even when one host sends everything.
    ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program);
}

}  // namespace

ReplyListener::ReplyListener(QObject* parent) : QObject(parent) {}

ReplyListener::~ReplyListener() { Stop(); }

void ReplyListener::Start(const Options& options)
{
    if (thread_.joinable())
        return;
    options_ = options;
    const bool privileged = ::geteuid() == 0 && options_.receiveBufferCap <= 0;
    const int request = options_.receiveBufferCap > 0 ? std::min(options_.receiveBufferRequest, options_.receiveBufferCap)
                                                      : options_.receiveBufferRequest;
    // The first socket's buffer tells how many it takes: the kernel grants
    // the buffer before the socket is bound.
    auto first = std::make_unique<UdpSocket>();
    const int granted = first->SetReceiveBuffer(request, privileged);
    int count = options_.sockets;
    if (count <= 0) {
        const long long wanted = 2LL * options_.receiveBufferRequest;
        count = granted <= 0 ? 1 : static_cast<int>(std::min<long long>(MaxSockets, (wanted + granted - 1) / granted));
    }
    count = std::clamp(count, 1, MaxSockets);

    int guard = -1;
    if (count > 1)
        guard = TakePortGuard(options_.port);
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    int effective = 0;
    try {
        for (int i = 0; i < count; ++i) {
            auto socket = i == 0 ? std::move(first) : std::make_unique<UdpSocket>();
            const int size = i == 0 ? granted : socket->SetReceiveBuffer(request, privileged);
            if (count > 1)
                socket->SetReusePort(true);
            socket->Bind(options_.address, options_.port);
            effective += size;
            socket->SetNonBlocking(true);
            // The kernel's receive time of each datagram (CLOCK_REALTIME),
            // and its drop count so far.
            const int on = 1;
            ::setsockopt(socket->Descriptor(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            ::setsockopt(socket->Descriptor(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
            // The destination address and interface of each datagram, so that
            // a program asking from several local addresses knows which one
            // heard it.
            ::setsockopt(socket->Descriptor(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
            sockets.push_back(std::move(socket));
        }
        if (count > 1)
            SpreadAtRandom(sockets.front()->Descriptor(), static_cast<unsigned>(count));
    } catch (...) {
        if (guard >= 0)
            ::close(guard);
        throw;
    }

    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        if (guard >= 0)
            ::close(guard);
        throw PlatformError("Cannot create the listener's wake-up event");
    }
    guardFd_ = guard;
    effectiveBuffer_ = effective;
    sockets_ = std::move(sockets);
    socketDrops_.assign(sockets_.size(), 0);
    for (std::size_t i = 0; i < sockets_.size(); ++i)
        socketDrops_[i] = SocketDrops(sockets_[i]->Descriptor()).value_or(0);
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
}

void ReplyListener::Stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        spaceFreed_.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
    sockets_.clear();
    if (guardFd_ >= 0) {
        ::close(guardFd_);
        guardFd_ = -1;
    }
}

std::uint64_t ReplyListener::KernelDropsNow() const
{
    if (sockets_.empty())
        return KernelDrops();
    std::uint64_t total = 0;
    for (const auto& socket : sockets_)
        total += SocketDrops(socket->Descriptor()).value_or(0);
    return std::max(total, KernelDrops());
}

void ReplyListener::NoteDrops(std::size_t socket, std::uint32_t drops)
{
    // The count only grows; a value read earlier than one already seen
    // (a datagram queued before the last reading) adds nothing.
    const auto delta = static_cast<std::int32_t>(drops - socketDrops_[socket]);
    if (delta <= 0)
        return;
    socketDrops_[socket] = drops;
    kernelDrops_.fetch_add(static_cast<std::uint64_t>(delta));
    if (!dropsPosted_.exchange(true))
        QMetaObject::invokeMethod(this, &ReplyListener::NotifyDrops, Qt::QueuedConnection);
}

void ReplyListener::NotifyDrops()
{
    dropsPosted_ = false;
    const std::uint64_t total = kernelDrops_.load();
    if (total != dropsShown_) {
        dropsShown_ = total;
        emit kernelDropsSeen(total);
    }
}

bool ReplyListener::HandOver(std::unique_lock<std::mutex>& lock, const Byte* data, std::size_t length,
                             const DatagramOrigin& origin)
{
    // Hand-over full: wait for the user-interface thread. Meanwhile the
    // kernel buffer takes the load.
    spaceFreed_.wait(lock, [this] {
        return stopping_ ||
               (shared_.Size() < options_.maxPendingDatagrams && shared_.bytes.size() < options_.maxPendingBytes);
    });
    if (stopping_)
        return false;
    shared_.Append(data, length, origin);
    ++received_;
    if (shared_.Size() > peakPending_.load(std::memory_order_relaxed))
        peakPending_.store(shared_.Size(), std::memory_order_relaxed);
    if (!deliveryPosted_) {
        deliveryPosted_ = true;
        QMetaObject::invokeMethod(this, &ReplyListener::Deliver, Qt::QueuedConnection);
    }
    return true;
}

void ReplyListener::Run()
{
    // One byte more than the largest datagram handed on, so that MSG_TRUNC
    // marks every datagram that is too long.
    constexpr std::size_t SlotSize = MaxDatagramSize + 1;
    std::vector<Byte> buffers(BurstSlots * SlotSize);
    std::array<iovec, BurstSlots> iov{};
    std::array<mmsghdr, BurstSlots> messages{};
    std::array<sockaddr_in, BurstSlots> sources{};
    constexpr std::size_t ControlSize =
        CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(in_pktinfo)) + 64;
    std::vector<unsigned char> control(BurstSlots * ControlSize);

    const std::size_t socketCount = sockets_.size();
    const bool several = socketCount > 1;
    std::vector<pollfd> fds;
    for (const auto& socket : sockets_)
        fds.push_back({socket->Descriptor(), POLLIN, 0});
    fds.push_back({wakeFd_, POLLIN, 0});

    // Several sockets: what one pass read, to be handed on in the order of
    // the kernel's receive times. A datagram stamped after the pass began
    // (or after what a socket still holds) waits for the next pass, which
    // may still find earlier ones.
    Batch staged;
    Batch later;
    std::vector<std::size_t> order;

    bool dropsReadWhileIdle = false;

    while (!stopping_) {
        // Several sockets: a datagram stamped after this may still be
        // followed by earlier ones not read yet.
        std::int64_t cutoff = ClockNs(CLOCK_REALTIME);
        bool got = false;
        bool failed = false;
        for (std::size_t s = 0; s < socketCount && !stopping_; ++s) {
            std::int64_t lastStamp = 0;
            for (int call = 0; call < (several ? CallsPerSocketAndPass : 1); ++call) {
                for (unsigned i = 0; i < BurstSlots; ++i) {
                    iov[i] = {buffers.data() + i * SlotSize, SlotSize};
                    messages[i] = {};
                    messages[i].msg_hdr.msg_iov = &iov[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                    messages[i].msg_hdr.msg_name = &sources[i];
                    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                    messages[i].msg_hdr.msg_control = control.data() + i * ControlSize;
                    messages[i].msg_hdr.msg_controllen = ControlSize;
                }
                const int count = ::recvmmsg(fds[s].fd, messages.data(), BurstSlots, MSG_DONTWAIT, nullptr);
                if (count <= 0) {
                    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        ++receiveErrors_;
                        failed = true;
                    }
                    break;
                }
                got = true;
                // Converts the kernel's wall-clock stamps to the monotonic clock.
                const std::int64_t readMonotonic = ClockNs(CLOCK_MONOTONIC);
                const std::int64_t wallToMonotonic = readMonotonic - ClockNs(CLOCK_REALTIME);

                std::unique_lock lock(mutex_, std::defer_lock);
                if (!several)
                    lock.lock();
                for (int i = 0; i < count; ++i) {
                    const auto& message = messages[static_cast<std::size_t>(i)];
                    ControlData extra;
                    DatagramOrigin origin = OriginOf(message.msg_hdr, extra);
                    if (extra.hasDrops)
                        NoteDrops(s, extra.drops);
                    origin.receivedMonotonicNs =
                        origin.receivedNs != 0 ? origin.receivedNs + wallToMonotonic : readMonotonic;
                    lastStamp = origin.receivedNs;
                    const std::size_t length = message.msg_len;
                    if (length == 0)
                        continue;
                    if (length > MaxDatagramSize || (message.msg_hdr.msg_flags & MSG_TRUNC)) {
                        ++droppedOversize_;
                        continue;
                    }
                    const Byte* data = buffers.data() + static_cast<std::size_t>(i) * SlotSize;
                    if (several)
                        staged.Append(data, length, origin);
                    else if (!HandOver(lock, data, length, origin))
                        return;
                }
                if (static_cast<unsigned>(count) < BurstSlots)
                    break;
                if (several && call + 1 == CallsPerSocketAndPass && lastStamp != 0) {
                    // This socket still holds datagrams, none stamped
                    // earlier than the last one read.
                    cutoff = std::min(cutoff, lastStamp);
                }
            }
        }

        if (!got)
            cutoff = INT64_MAX;  // every queue ran empty: nothing earlier can follow
        if (several && !staged.Empty()) {
            order.resize(staged.Size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::stable_sort(order.begin(), order.end(), [&staged](std::size_t a, std::size_t b) {
                return staged.origins[a].receivedNs < staged.origins[b].receivedNs;
            });
            later.Clear();
            std::unique_lock lock(mutex_);
            for (std::size_t i : order) {
                const DatagramOrigin& origin = staged.origins[i];
                const Byte* data = staged.bytes.data() + staged.Begin(i);
                const std::size_t length = staged.ends[i] - staged.Begin(i);
                if (origin.receivedNs > cutoff) {
                    later.Append(data, length, origin);
                } else if (!HandOver(lock, data, length, origin)) {
                    return;
                }
            }
            std::swap(staged, later);
        }

        if (got) {
            dropsReadWhileIdle = false;
            continue;
        }
        if (!dropsReadWhileIdle) {
            // The queues ran empty: drops after the last datagram that
            // carried a count show only here.
            for (std::size_t s = 0; s < socketCount; ++s) {
                if (const auto drops = SocketDrops(fds[s].fd))
                    NoteDrops(s, *drops);
            }
            dropsReadWhileIdle = true;
            // About to wait: a burst's room goes back. (`later` is scratch,
            // emptied before each use; after the swap it holds what was
            // handed on.)
            later.Clear();
            staged.ReleaseIfLarge();
            later.ReleaseIfLarge();
        }
        if (failed) {
            // Keep receiving; pause briefly so that a lasting error cannot
            // turn into a busy loop.
            ::poll(&fds.back(), 1, 10);
        } else {
            ::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1);
        }
    }
}

void ReplyListener::Deliver()
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (cursor_ == delivering_.Size()) {
            {
                std::lock_guard lock(mutex_);
                delivering_.Clear();
                cursor_ = 0;
                if (shared_.Empty()) {
                    // Idle until the next datagram: a burst's room goes back.
                    shared_.ReleaseIfLarge();
                    delivering_.ReleaseIfLarge();
                    deliveryPosted_ = false;
                    return;
                }
                std::swap(delivering_, shared_);
            }
            spaceFreed_.notify_one();
        }
        const std::size_t index = cursor_++;
        ++handled_;
        if (handler_) {
            // A failing handler loses its own datagram, nothing more: the
            // hand-over stays in order and keeps running.
            try {
                handler_(delivering_.bytes.data() + delivering_.Begin(index),
                         delivering_.ends[index] - delivering_.Begin(index), delivering_.origins[index]);
            } catch (...) {
                ++handlerFailures_;
            }
        }
        if (clock.elapsed() >= options_.sliceMilliseconds) {
            // Let the event loop breathe; the rest follows in order.
            QMetaObject::invokeMethod(this, &ReplyListener::Deliver, Qt::QueuedConnection);
            return;
        }
    }
}

}  // namespace quillon
