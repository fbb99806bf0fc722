// Checking that a device holds what it was sent: after it answered "Setting
// OK", discovery requests go out again from the same local address and the
// IP, mask, gateway and description the device reports are compared with
// the request's.
//
// Discovery answers name no request, so replies are only taken once a
// discovery was sent after the device's "Setting OK" arrived; a reply that
// does not match yet (a late answer to an earlier request, say) is kept, and
// the device is given until the end of the wait to show the sent values.
// Devices that succeed close together share one discovery request: at most
// one goes out per local address every `spacing`. Within `wait` of the
// first such request each device is asked `rounds` times in all.
//
// Outcomes: "verified"; "mismatch" (with the fields that differ in the last
// reply heard); "not seen" (no reply at all).
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Wire.h"

namespace quillon {

enum class VerifyOutcome { Verified, Mismatch, NotSeen };

// "verified", "mismatch", "not seen".
const char* VerifyOutcomeName(VerifyOutcome outcome);

struct ExpectedSettings {
    MacBytes mac{};
    Ipv4Bytes ip{}, mask{}, gateway{};
    std::string description;   // the bytes sent, up to the first zero byte
    std::string localAddress;  // where the request left from; discovery goes out from there
};

struct VerifyResult {
    ExpectedSettings expected;
    VerifyOutcome outcome = VerifyOutcome::NotSeen;
    std::vector<std::string> mismatched;  // "ip", "mask", "gateway", "description"
    std::optional<DiscoveryReply> seen;   // the last reply taken
    std::string error;                    // a discovery request could not be sent (then NotSeen)
};

// The fields of `reply` that differ from `expected`.
std::vector<std::string> MismatchedFields(const ExpectedSettings& expected, const DiscoveryReply& reply);

class Verifier : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::chrono::milliseconds wait{1500};
        int rounds = 2;
        std::chrono::milliseconds spacing{150};
    };
    // Broadcasts one discovery request from a local address; throws
    // PlatformError when it cannot. The default uses SendDiscoveryFrom.
    using DiscoverySender = std::function<void(const std::string& localAddress)>;

    explicit Verifier(QObject* parent = nullptr);

    void SetOptions(const Options& options) { options_ = options; }
    void SetSender(DiscoverySender sender);

    // Starts checking one device; one check per MAC at a time (a second one
    // replaces the first).
    void Add(const ExpectedSettings& expected);

    // Offers a discovery reply. True when it was taken for a pending check.
    bool HandleReply(const DiscoveryReply& reply);

    std::size_t PendingCount() const { return pending_.size(); }
    std::uint64_t DiscoveriesSent() const { return discoveriesSent_; }

signals:
    void Completed(const quillon::VerifyResult& result);

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        ExpectedSettings expected;
        int asked = 0;  // discovery requests sent since it was added
        Clock::time_point firstAsked, lastAsked;
        std::optional<DiscoveryReply> seen;
    };

    void Tick();
    void Finish(std::uint64_t key, VerifyOutcome outcome, std::string error = {});

    Options options_;
    DiscoverySender sender_;
    std::map<std::uint64_t, Pending> pending_;
    std::map<std::string, Clock::time_point> lastSent_;  // per local address
    QTimer timer_;
    std::uint64_t discoveriesSent_ = 0;
};

}  // namespace quillon
