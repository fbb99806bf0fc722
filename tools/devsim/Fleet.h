// The simulated devices and what they answer to one datagram.
//
// No sockets here: the fleet takes the bytes of a received datagram, the
// address it came from, the address it was sent to and the time it arrived,
// and gives back the datagrams to send to the reply port, each with the
// delay after which it is due, whether it goes to the requester or to the
// limited broadcast address, and the address of the device it speaks for.
// The Responder queues them, the simulator loop sends.
//
// Delivery is that of a switched segment: a broadcast reaches every device,
// a unicast only the device that holds its destination address (of several
// that share one, the lowest-numbered). A device takes only the config
// requests that name its own MAC. The time of arrival drives the faults that
// depend on it (--restart, --max-rate), so tests can give any clock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "protocol/Wire.h"
#include "tools/devsim/Settings.h"

namespace quillon::devsim {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t LimitedBroadcast = 0xFFFFFFFFu;

// The times of the requests a device took in the last second (--max-rate):
// at most the rate's worth, oldest first.
class RateWindow {
public:
    // Forgets the requests taken a second or more before `now`; then, when
    // fewer than `limit` are left, counts one at `now` and gives true.
    bool Take(Clock::time_point now, std::size_t limit);

private:
    std::vector<Clock::time_point> times_;
    std::size_t first_ = 0;  // times_ before it are forgotten
};

struct Device {
    enum class Kind { Fleet, Burst, Foreign, Given };

    int number = 0;  // 1 up, over fleet, burst, foreign and given devices
    Kind kind = Kind::Fleet;
    bool silent = false;
    bool ignoresConfig = false;  // answers discoveries only
    MacBytes mac{};
    Ipv4Bytes ipAddress{};
    Ipv4Bytes netMask{};
    Ipv4Bytes gateway{};
    std::array<Byte, DeviceNameWidth> name{};
    std::array<Byte, VersionWidth> version{};
    std::array<Byte, DescriptionWidth> description{};
    // The password as requests carry it: each byte through SwapNibbles. The
    // transform loses the low half of bytes from 0x80 up, so a device cannot
    // keep the plain text; it keeps and compares the transformed bytes.
    std::array<Byte, PasswordWidth> password{};
    Byte passwordOverflow = 0;  // a 17th character, plain, as a request gives it
    // --restart: the device takes nothing before this time.
    Clock::time_point silentUntil{};
    RateWindow taken;  // --max-rate
};

struct Outgoing {
    std::vector<Byte> bytes;
    std::chrono::milliseconds delay{0};
    bool broadcast = false;  // to 255.255.255.255 instead of to the requester
    // The address of the device the reply is about, as it is after the
    // request (host byte order); 0 for datagrams of no device (--malformed).
    std::uint32_t deviceAddress = 0;
};

struct Handling {
    std::vector<Outgoing> replies;  // in the order they are to be sent
    std::string summary;            // what the datagram was and what came of it
};

// The bytes of a password field for a plain password: its first 16 bytes,
// each through SwapNibbles, zero padded.
std::array<Byte, PasswordWidth> TransformedPassword(std::string_view plain);

// The datagrams --malformed adds to each discovery, in sending order.
std::vector<std::vector<Byte>> MalformedDatagrams();

class Fleet {
public:
    Fleet(const Settings& settings, unsigned seed);

    // `length` bytes of the datagram are at `data`; it came from
    // `requester`, was sent to `destination` (IPv4 addresses in host byte
    // order) and arrived at `now`.
    Handling Handle(const Byte* data, std::size_t length, std::uint32_t requester,
                    std::uint32_t destination = LimitedBroadcast, Clock::time_point now = Clock::now());

    const std::vector<Device>& Devices() const { return devices_; }

private:
    enum class Taking { Taken, Restarting, OverRate };

    Handling Discovery(std::uint32_t requester, std::uint32_t destination, Clock::time_point now);
    Handling Config(const ConfigRequestFields& request, std::uint32_t requester, std::uint32_t destination,
                    Clock::time_point now);
    // A broadcast: to 255.255.255.255 or to the device's subnet's broadcast
    // address.
    bool HearsAsBroadcast(const Device& device, std::uint32_t destination) const;
    // The lowest-numbered device that holds `address`, or null.
    const Device* Holder(std::uint32_t address) const;
    // A device that hears a request takes it, unless it is restarting or
    // over its rate (then it is not counted either).
    Taking Take(Device& device, Clock::time_point now);
    // Every device that hears a datagram sent to `destination` (a
    // broadcast for it, or a unicast to the address it is the holder of)
    // and is not silent takes it, or not; the result for `named`, nullopt
    // when it did not hear it.
    std::optional<Taking> TakeByHearers(std::uint32_t destination, Clock::time_point now, const Device* named);
    std::chrono::milliseconds ReplyDelay(const Device& device);
    bool RepliesByBroadcast(const Device& device, std::uint32_t requester) const;
    void Add(Handling& handling, const Device& device, std::uint32_t requester, std::vector<Byte> bytes);

    Settings settings_;
    std::vector<Device> devices_;
    std::mt19937 random_;
    int discoveriesLost_ = 0;
    int configRepliesLost_ = 0;
};

}  // namespace quillon::devsim
