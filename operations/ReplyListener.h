// The listener on the reply port.
//
// Sockets bound once to 0.0.0.0:ReplyPort, drained by a thread of its own
// that does nothing per datagram but copy it. Datagrams reach the
// user-interface thread in arrival order, in batches, where the handler runs
// for each one; so the handling of a datagram never interleaves with any
// other work on the table, and it goes on inside the nested event loops of
// modal dialogs.
//
// Bounded hand-over: when the user-interface thread falls behind and the
// pending batch is full, the thread stops reading and the kernel's receive
// buffer absorbs (or, past its size, drops) the rest. The program's own
// memory never grows without limit.
//
// Several sockets can share the port (Options::sockets): each has a receive
// buffer of its own, so an unprivileged user, whose buffers the system caps,
// can hold several times more replies before the kernel drops any. Only the
// same user's sockets can join such a group (the kernel checks), and a
// second listener on the same port, in this or another process, still fails
// with "Address already in use". Datagrams from all sockets are handed on in
// the order of their kernel receive time.
//
// Lost datagrams are counted: the kernel's drop count of the sockets
// (SO_RXQ_OVFL with every datagram, SO_MEMINFO whenever the queues run
// empty) is KernelDrops(), and kernelDropsSeen() tells the user-interface
// thread when it grew.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "operations/DatagramOrigin.h"
#include "platform/UdpSocket.h"
#include "protocol/Wire.h"

namespace quillon {


class ReplyListener : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::string address = "0.0.0.0";
        std::uint16_t port = ReplyPort;
        // The receive buffer asked for. The kernel doubles the request and
        // grants at most twice the system's limit (net.core.rmem_max); as
        // root the limit is overridden.
        int receiveBufferRequest = 16 * 1024 * 1024;
        // Testing aid: behave as a normal user on a system whose limit is
        // this many bytes (no request above it, no override); 0: the
        // system's own limit.
        int receiveBufferCap = 0;
        // Sockets sharing the port. 0: as many as it takes for their
        // buffers together to reach what was asked for, at most MaxSockets
        // (one as root, or where the limit was raised).
        int sockets = 0;
        // Limits of the batch waiting for the user-interface thread.
        std::size_t maxPendingDatagrams = 32768;
        std::size_t maxPendingBytes = 8 * 1024 * 1024;
        // Time the user-interface thread spends on one slice of a batch
        // before it lets other events run.
        int sliceMilliseconds = 15;
        // Testing aid: the thread reads nothing until the kernel has dropped
        // a datagram (so a burst into a small buffer certainly loses some),
        // then reads as usual.
        bool holdReadingUntilDrops = false;
    };

    // Called on the user-interface thread for each datagram, 1 to 1024
    // bytes long, with its source address and the kernel's receive time.
    // An exception it throws is caught and counted (HandlerFailures());
    // the next datagrams are handed on as usual.
    static constexpr int MaxSockets = 16;

    using Handler = std::function<void(const Byte* bytes, std::size_t length, const DatagramOrigin& origin)>;

    explicit ReplyListener(QObject* parent = nullptr);
    ~ReplyListener() override;

    void SetHandler(Handler handler) { handler_ = std::move(handler); }

    // Binds and starts the thread. Throws PlatformError with the socket
    // layer's text when the port cannot be bound ("Address already in use"
    // when another listener holds it). Starts once.
    void Start(const Options& options);
    void Start() { Start(Options{}); }
    // Stops the thread and closes the sockets; also done by the destructor.
    void Stop();

    bool IsActive() const { return thread_.joinable(); }
    // The receive buffer the kernel granted, in bytes, all sockets together.
    int EffectiveReceiveBuffer() const { return effectiveBuffer_; }
    int SocketCount() const { return static_cast<int>(sockets_.size()); }

    // Counters, readable from any thread.
    std::uint64_t Received() const { return received_.load(); }
    std::uint64_t DroppedOversize() const { return droppedOversize_.load(); }
    std::uint64_t ReceiveErrors() const { return receiveErrors_.load(); }
    // Datagrams the kernel dropped because a receive buffer was full, since
    // the start, as far as the thread has seen.
    std::uint64_t KernelDrops() const { return kernelDrops_.load(); }
    // The same, asked of the kernel now (on the thread that started the
    // listener).
    std::uint64_t KernelDropsNow() const;
    std::uint64_t Handled() const { return handled_; }
    std::uint64_t HandlerFailures() const { return handlerFailures_.load(); }
    // The most datagrams that ever waited for the user-interface thread.
    std::size_t PeakPending() const { return peakPending_.load(); }

signals:
    // On the user-interface thread, after the kernel's drop count grew.
    void kernelDropsSeen(quint64 total);

private:
    static constexpr std::size_t KeptDatagrams = 1024;
    struct Batch {
        std::vector<Byte> bytes;
        std::vector<std::uint32_t> ends;  // end offset of each datagram
        std::vector<DatagramOrigin> origins;  // one per datagram
        void Clear()
        {
            bytes.clear();
            ends.clear();
            origins.clear();
        }
        // An empty batch gives back the room a burst made it take, keeping
        // what an ordinary exchange needs.
        void ReleaseIfLarge()
        {
            if (Empty() && ends.capacity() > KeptDatagrams)
                *this = Batch{};
        }
        bool Empty() const { return ends.empty(); }
        std::size_t Size() const { return ends.size(); }
        std::size_t Begin(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
        void Append(const Byte* data, std::size_t length, const DatagramOrigin& origin)
        {
            bytes.insert(bytes.end(), data, data + length);
            ends.push_back(static_cast<std::uint32_t>(bytes.size()));
            origins.push_back(origin);
        }
    };
    // The listener thread: passes over the sockets until stopped.
    struct Reading;
    void Run();
    // Options::holdReadingUntilDrops. False when stopping.
    bool HoldUntilDrops();
    // Reads what the sockets hold (several calls per socket when there are
    // several). True when anything was read; `failed` after a receive error.
    // `cutoff`: with several sockets, the latest stamp that can be handed on.
    bool ReadPass(Reading& reading, std::int64_t& cutoff, bool& failed);
    // One burst of one socket: drop counts noted, too long datagrams
    // counted; the rest handed over (one socket) or staged (several). False
    // when stopping.
    bool TakeBurst(std::size_t socket, const UdpSocket::Burst& burst, Batch& staged, std::int64_t& lastStamp);
    // Several sockets: the staged datagrams up to `cutoff` handed over in
    // the order of their stamps, the rest kept for the next pass. False
    // when stopping.
    bool HandOverByStamp(Reading& reading, std::int64_t cutoff);
    // The queues ran empty: the kernel's drop counts asked for.
    void NoteIdleDrops();
    void ReleaseIdleRoom(Reading& reading);
    // Until a socket has a datagram or the listener stops; after a receive
    // error only a short pause.
    void WaitForDatagrams(Reading& reading, bool afterError);
    // Under mutex_: waits for room, then appends. False when stopping.
    bool HandOver(std::unique_lock<std::mutex>& lock, const Byte* data, std::size_t length,
                  const DatagramOrigin& origin);
    void NoteDrops(std::size_t socket, std::uint32_t drops);
    void Deliver();
    void NotifyDrops();

    Options options_;
    Handler handler_;
    std::vector<std::unique_ptr<UdpSocket>> sockets_;
    std::unique_ptr<PortGuard> guard_;  // holds the port against a second listener (several sockets)
    int wakeFd_ = -1;
    int effectiveBuffer_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    // Shared between the threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable spaceFreed_;
    Batch shared_;
    bool deliveryPosted_ = false;

    // User-interface thread only.
    Batch delivering_;
    std::size_t cursor_ = 0;
    std::uint64_t handled_ = 0;
    std::uint64_t dropsShown_ = 0;

    // Listener thread only: the last drop count of each socket.
    std::vector<std::uint32_t> socketDrops_;

    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> droppedOversize_{0};
    std::atomic<std::uint64_t> receiveErrors_{0};
    std::atomic<std::uint64_t> kernelDrops_{0};
    std::atomic<std::uint64_t> handlerFailures_{0};
    std::atomic<bool> dropsPosted_{false};
    std::atomic<std::size_t> peakPending_{0};
};

}  // namespace quillon
