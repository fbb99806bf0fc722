#include "operations/ReplyListener.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <algorithm>
#include <climits>
#include <ctime>
#include <numeric>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "operations/Clock.h"
#include "platform/Error.h"
#include "platform/UdpSocket.h"

namespace quillon {

namespace {

// Datagrams taken from the kernel per system call.
constexpr unsigned BurstSlots = 64;
// One byte more than the largest datagram handed on, so that a longer one
// is always seen as too long.
constexpr std::size_t SlotSize = MaxDatagramSize + 1;
// Calls per socket in one pass over several sockets, so that one busy
// socket cannot hold back the others' datagrams for long.
constexpr int CallsPerSocketAndPass = 8;
// After a receive error, the pause before the next try, so that a lasting
// error cannot turn into a busy loop.
constexpr int ErrorPauseMilliseconds = 10;
// Options::holdReadingUntilDrops: how often the held thread asks the
// kernel for its drop count.
constexpr int HoldCheckMilliseconds = 1;

DatagramOrigin OriginOf(const UdpSocket::Arrival& arrival, std::int64_t readMonotonic, std::int64_t wallToMonotonic)
{
    DatagramOrigin origin;
    origin.sourceAddress = arrival.sourceAddress;
    origin.sourcePort = arrival.sourcePort;
    origin.receivedNs = arrival.receivedNs;
    origin.receivedMonotonicNs = arrival.receivedNs != 0 ? arrival.receivedNs + wallToMonotonic : readMonotonic;
    origin.destinationAddress = arrival.destinationAddress;
    origin.interfaceIndex = arrival.interfaceIndex;
    return origin;
}

}  // namespace

// The listener thread's working room.
struct ReplyListener::Reading {
    UdpSocket::Burst burst{BurstSlots, SlotSize};
    // Several sockets: what one pass read, to be handed on in the order of
    // the kernel's receive times. A datagram stamped after the pass began
    // (or after what a socket still holds) waits for the next pass, which
    // may still find earlier ones.
    Batch staged;
    Batch later;  // scratch, emptied before each use
    std::vector<std::size_t> order;
    std::vector<pollfd> fds;  // the sockets, then the wake-up event
};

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

    std::unique_ptr<PortGuard> guard;
    if (count > 1)
        guard = std::make_unique<PortGuard>(options_.port);
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    int effective = 0;
    for (int i = 0; i < count; ++i) {
        auto socket = i == 0 ? std::move(first) : std::make_unique<UdpSocket>();
        const int size = i == 0 ? granted : socket->SetReceiveBuffer(request, privileged);
        if (count > 1)
            socket->SetReusePort(true);
        socket->Bind(options_.address, options_.port);
        effective += size;
        socket->SetNonBlocking(true);
        // The kernel's receive time of each datagram and its drop count so
        // far; the destination address and interface of each datagram, so
        // that a program asking from several local addresses knows which
        // one heard it.
        socket->SetReceiveTimestamps(true);
        socket->SetDropCounts(true);
        socket->SetPacketInfo(true);
        sockets.push_back(std::move(socket));
    }
    if (count > 1)
        sockets.front()->SpreadAtRandom(static_cast<unsigned>(count));

    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        throw PlatformError("Cannot create the listener's wake-up event");
    guard_ = std::move(guard);
    effectiveBuffer_ = effective;
    sockets_ = std::move(sockets);
    socketDrops_.assign(sockets_.size(), 0);
    for (std::size_t i = 0; i < sockets_.size(); ++i)
        socketDrops_[i] = sockets_[i]->KernelDrops().value_or(0);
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
    guard_.reset();
}

std::uint64_t ReplyListener::KernelDropsNow() const
{
    if (sockets_.empty())
        return KernelDrops();
    std::uint64_t total = 0;
    for (const auto& socket : sockets_)
        total += socket->KernelDrops().value_or(0);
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
    Reading reading;
    for (const auto& socket : sockets_)
        reading.fds.push_back({socket->Descriptor(), POLLIN, 0});
    reading.fds.push_back({wakeFd_, POLLIN, 0});

    if (options_.holdReadingUntilDrops && !HoldUntilDrops())
        return;
    bool idle = false;
    while (!stopping_) {
        bool failed = false;
        std::int64_t cutoff = 0;
        const bool got = ReadPass(reading, cutoff, failed);
        if (stopping_)
            return;
        // Every queue ran empty: nothing earlier can follow.
        if (sockets_.size() > 1 && !HandOverByStamp(reading, got ? cutoff : INT64_MAX))
            return;
        if (got) {
            idle = false;
            continue;
        }
        if (!idle) {
            NoteIdleDrops();
            ReleaseIdleRoom(reading);
            idle = true;
        }
        WaitForDatagrams(reading, failed);
    }
}

bool ReplyListener::HoldUntilDrops()
{
    const auto dropped = [this] {
        for (std::size_t s = 0; s < sockets_.size(); ++s) {
            if (sockets_[s]->KernelDrops().value_or(0) != socketDrops_[s])
                return true;
        }
        return false;
    };
    pollfd wake{wakeFd_, POLLIN, 0};
    while (!dropped()) {
        if (::poll(&wake, 1, HoldCheckMilliseconds) > 0)
            return false;  // stopping
    }
    return !stopping_;
}

bool ReplyListener::ReadPass(Reading& reading, std::int64_t& cutoff, bool& failed)
{
    const bool several = sockets_.size() > 1;
    // Several sockets: a datagram stamped after this may still be followed
    // by earlier ones not read yet.
    cutoff = ClockNs(CLOCK_REALTIME);
    bool got = false;
    for (std::size_t s = 0; s < sockets_.size() && !stopping_; ++s) {
        std::int64_t lastStamp = 0;
        for (int call = 0; call < (several ? CallsPerSocketAndPass : 1); ++call) {
            const UdpSocket::BurstResult result = sockets_[s]->ReceiveBurst(reading.burst);
            if (result == UdpSocket::BurstResult::Failed) {
                ++receiveErrors_;
                failed = true;
            }
            if (result != UdpSocket::BurstResult::Read)
                break;
            got = true;
            if (!TakeBurst(s, reading.burst, reading.staged, lastStamp))
                return got;
            if (!reading.burst.Full())
                break;
            if (several && call + 1 == CallsPerSocketAndPass && lastStamp != 0) {
                // This socket still holds datagrams, none stamped earlier
                // than the last one read.
                cutoff = std::min(cutoff, lastStamp);
            }
        }
    }
    return got;
}

bool ReplyListener::TakeBurst(std::size_t socket, const UdpSocket::Burst& burst, Batch& staged,
                              std::int64_t& lastStamp)
{
    // Converts the kernel's wall-clock stamps to the monotonic clock.
    const std::int64_t readMonotonic = ClockNs(CLOCK_MONOTONIC);
    const std::int64_t wallToMonotonic = readMonotonic - ClockNs(CLOCK_REALTIME);
    const bool several = sockets_.size() > 1;

    std::unique_lock lock(mutex_, std::defer_lock);
    if (!several)
        lock.lock();
    for (std::size_t i = 0; i < burst.Count(); ++i) {
        const UdpSocket::Arrival& arrival = burst.At(i);
        if (arrival.drops)
            NoteDrops(socket, *arrival.drops);
        const DatagramOrigin origin = OriginOf(arrival, readMonotonic, wallToMonotonic);
        lastStamp = origin.receivedNs;
        if (arrival.length == 0)
            continue;
        if (arrival.length > MaxDatagramSize || arrival.truncated) {
            ++droppedOversize_;
            continue;
        }
        if (several)
            staged.Append(burst.Data(i), arrival.length, origin);
        else if (!HandOver(lock, burst.Data(i), arrival.length, origin))
            return false;
    }
    return true;
}

bool ReplyListener::HandOverByStamp(Reading& reading, std::int64_t cutoff)
{
    Batch& staged = reading.staged;
    if (staged.Empty())
        return true;
    reading.order.resize(staged.Size());
    std::iota(reading.order.begin(), reading.order.end(), std::size_t{0});
    std::stable_sort(reading.order.begin(), reading.order.end(), [&staged](std::size_t a, std::size_t b) {
        return staged.origins[a].receivedNs < staged.origins[b].receivedNs;
    });
    reading.later.Clear();
    std::unique_lock lock(mutex_);
    for (std::size_t i : reading.order) {
        const DatagramOrigin& origin = staged.origins[i];
        const Byte* data = staged.bytes.data() + staged.Begin(i);
        const std::size_t length = staged.ends[i] - staged.Begin(i);
        if (origin.receivedNs > cutoff)
            reading.later.Append(data, length, origin);
        else if (!HandOver(lock, data, length, origin))
            return false;
    }
    std::swap(staged, reading.later);
    return true;
}

void ReplyListener::NoteIdleDrops()
{
    // The queues ran empty: drops after the last datagram that carried a
    // count show only here.
    for (std::size_t s = 0; s < sockets_.size(); ++s) {
        if (const auto drops = sockets_[s]->KernelDrops())
            NoteDrops(s, *drops);
    }
}

void ReplyListener::ReleaseIdleRoom(Reading& reading)
{
    // About to wait: a burst's room goes back. (`later` is scratch; after
    // the last swap it holds what was handed on.)
    reading.later.Clear();
    reading.staged.ReleaseIfLarge();
    reading.later.ReleaseIfLarge();
}

void ReplyListener::WaitForDatagrams(Reading& reading, bool afterError)
{
    if (afterError) {
        // Keep receiving, after a pause.
        ::poll(&reading.fds.back(), 1, ErrorPauseMilliseconds);
    } else {
        ::poll(reading.fds.data(), static_cast<nfds_t>(reading.fds.size()), -1);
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
