// What the simulated fleet looks like, read from the command line.
#pragma once

#include <string>
#include <vector>

#include <QStringList>

#include "protocol/Wire.h"

namespace quillon::devsim {

// Upper bound on all devices together (fleet, burst, foreign and given), so that one
// discovery cannot turn into an unbounded flood of replies.
inline constexpr int MaxDevices = 100000;

// Delayed replies waiting for their time (--max-pending): by default as many
// as one discovery of the largest fleet yields, so that each request adds at
// most this many and a stream of requests cannot grow the queue without end.
inline constexpr int DefaultMaxPending = MaxDevices;
inline constexpr int MaxMaxPending = 1000000;

// Bounds of --max-rate: each device keeps the times of at most this many
// requests.
inline constexpr int MaxMaxRate = 100000;

// Foreign devices carry this prefix instead of the vendor's.
inline constexpr std::array<Byte, 3> ForeignPrefix{0x02, 0x4B, 0x7F};

// Where the devices send their replies.
enum class ReplyTo {
    Requester,  // to the request's source address (a device on the requester's subnet)
    Broadcast,  // to 255.255.255.255, out of the interface the request came in on
    Auto,       // per device: to the requester when it is on the device's own
                // subnet (the device's address and mask), otherwise broadcast, as a
                // device does that has no route back
};

// Which address a reply leaves from.
enum class ReplySource {
    Device,  // the address of the device the reply is about, as a real device's would
    Fixed,   // the address the system picks for the socket (the interface's own)
};

// A device given one by one with --device, after the counted ones.
struct GivenDevice {
    Ipv4Bytes ipAddress{};
    Ipv4Bytes netMask{};
    Ipv4Bytes gateway{};
};

struct Settings {
    int count = 8;
    MacBytes firstMac{0x02, 0x4B, 0x7E, 0x00, 0x00, 0x01};
    Ipv4Bytes firstIp{127, 0, 1, 1};
    Ipv4Bytes netMask{255, 0, 0, 0};
    Ipv4Bytes gateway{127, 0, 0, 254};
    std::string namePattern = "SIM-%1";  // %1: the device number, 1 up
    std::string version = "1.0.3";
    std::string description = "Simulated device";
    std::string password = "admin";
    int delayMs = 0;
    int jitterMs = 0;
    int burst = 0;
    int foreign = 0;
    bool duplicate = false;
    bool malformed = false;
    std::vector<int> silent;  // device numbers, 1 up
    bool sameIp = false;
    // Faults for the command line's retries and rounds:
    int loseDiscoveries = 0;             // the first N discovery requests get no replies at all
    std::vector<int> noConfigReply;      // these devices answer discoveries but ignore config requests
    int loseConfigReplies = 0;           // the first N config replies are dropped after the device acted
    std::vector<std::pair<int, std::string>> devicePasswords;  // device number, its own password
    // After answering "Setting OK" a device takes nothing for this long, as
    // one that restarts its network after a change (0: it does not).
    int restartMs = 0;
    // A device takes at most this many requests in any one second and drops
    // the rest; every request it hears counts, broadcasts for other devices
    // too (0: no limit).
    int maxRate = 0;
    bool quiet = false;
    std::vector<GivenDevice> given;
    ReplyTo replyTo = ReplyTo::Requester;
    // Serve only the segment of the interface that holds this address; empty:
    // every interface of the namespace.
    std::string bindAddress;
    // Start even though an interface other than loopback is up.
    bool allowNetwork = false;
    ReplySource source = ReplySource::Device;
    int maxPending = DefaultMaxPending;

    // The devices whose addresses count up from firstIp.
    int CountedDevices() const { return count + burst + foreign; }
    int TotalDevices() const { return CountedDevices() + static_cast<int>(given.size()); }
};

struct CommandLine {
    enum class Action { Run, ShowHelp, Fail };
    Action action = Action::Run;
    Settings settings;
    std::string text;  // the help text, or the reason for refusing
};

// "ADDRESS[,MASK[,GATEWAY]]" (each as ParseIpv4Strict reads it); the mask and
// gateway default to `defaults`'.
bool ParseDeviceOption(const std::string& text, const Settings& defaults, GivenDevice& out);

// Reads the arguments (the first one is the program name). Every value is
// checked here, so that a fleet built from the result is always consistent.
CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace quillon::devsim
