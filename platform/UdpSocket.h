// A thin IPv4 UDP socket over the operating system's sockets.
//
// Every failing call throws PlatformError with the socket layer's own text
// (strerror). The descriptor is closed by the destructor on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillon {

class UdpSocket {
public:
    UdpSocket();  // opens the socket; throws on failure
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int Descriptor() const { return fd_; }

    // Binds to a dotted IPv4 address ("" or "0.0.0.0" = every local
    // address) and port (0 = chosen by the system).
    void Bind(const std::string& address, std::uint16_t port);
    void SetReuseAddress(bool on);
    // SO_REUSEPORT: sockets of the same user may share the port; set it
    // before binding.
    void SetReusePort(bool on);
    void SetBroadcast(bool on);
    // Asks for a receive buffer of `bytes`; with `force` also tries the
    // privileged variant that ignores the system's limit. Returns the
    // effective size the kernel reports back.
    int SetReceiveBuffer(int bytes, bool force);
    int ReceiveBufferSize() const;
    void SetNonBlocking(bool on);
    std::uint16_t LocalPort() const;

    // Sends one datagram to a dotted IPv4 host. Throws when the host text is
    // not an address or the send fails.
    void SendTo(const void* data, std::size_t length, const std::string& host, std::uint16_t port);

    struct Received {
        std::size_t length = 0;       // bytes stored in the buffer
        std::size_t fullLength = 0;   // the datagram's real length (may exceed the buffer)
        std::uint32_t sourceAddress = 0;  // host byte order
        std::uint16_t sourcePort = 0;
    };
    // Receives one datagram. Returns nullopt when nothing is waiting on a
    // non-blocking socket or the call was interrupted; throws on other errors.
    std::optional<Received> Receive(void* buffer, std::size_t capacity);

    // ---- What the kernel tells about each datagram ----

    // IP_PKTINFO: the destination address and arrival interface.
    void SetPacketInfo(bool on);
    // SO_TIMESTAMPNS: the kernel's receive time (CLOCK_REALTIME).
    void SetReceiveTimestamps(bool on);
    // SO_RXQ_OVFL: the socket's drop count so far.
    void SetDropCounts(bool on);
    // SO_MEMINFO: the socket's drop count now (receive buffer full and the
    // like), or nullopt when the kernel does not tell.
    std::optional<std::uint32_t> KernelDrops() const;
    // With SO_REUSEPORT: spreads the datagrams over the `count` sockets of
    // the group at random, so that replies from one source fill every
    // buffer, not just one. Without it the kernel spreads by source address
    // and port: still correct, only less even; so a failure is ignored.
    void SpreadAtRandom(unsigned count);

    // A datagram as received with the kernel's notes; the fields the kernel
    // was not asked for (above) stay 0 or empty.
    struct Arrival {
        std::size_t length = 0;   // bytes stored in the buffer
        bool truncated = false;   // the datagram was longer than the buffer
        std::uint32_t sourceAddress = 0;  // host byte order
        std::uint16_t sourcePort = 0;
        std::uint32_t destinationAddress = 0;  // IP_PKTINFO, host byte order
        int interfaceIndex = 0;                // IP_PKTINFO
        std::int64_t receivedNs = 0;           // SO_TIMESTAMPNS
        std::optional<std::uint32_t> drops;    // SO_RXQ_OVFL
    };
    // Receives one datagram without waiting (recvmsg). nullopt when nothing
    // is waiting or the call was interrupted; throws on other errors.
    std::optional<Arrival> ReceiveArrival(void* buffer, std::size_t capacity);

    // Room for several datagrams taken with one system call (recvmmsg).
    class Burst {
    public:
        Burst(std::size_t slots, std::size_t slotSize);
        ~Burst();
        Burst(const Burst&) = delete;
        Burst& operator=(const Burst&) = delete;

        std::size_t Count() const { return count_; }
        const std::uint8_t* Data(std::size_t i) const;
        const Arrival& At(std::size_t i) const { return arrivals_[i]; }
        bool Full() const;

    private:
        friend class UdpSocket;
        struct Slots;
        std::unique_ptr<Slots> slots_;
        std::unique_ptr<Arrival[]> arrivals_;
        std::size_t count_ = 0;
    };
    enum class BurstResult { Read, Empty, Failed };
    // Fills `burst` with what is waiting, without waiting. Read: Count() > 0;
    // Empty: nothing waiting (or interrupted); Failed: any other error.
    BurstResult ReceiveBurst(Burst& burst);

    void Close();

private:
    int fd_ = -1;
};

// Sockets that share a port must all be one program's: an abstract local
// socket named after the port, held for as long as this object lives, stops
// a second holder in this network namespace. Throws PlatformError ("Address
// already in use") when it is taken.
class PortGuard {
public:
    explicit PortGuard(std::uint16_t port);
    ~PortGuard();
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;

private:
    int fd_ = -1;
};

}  // namespace quillon
