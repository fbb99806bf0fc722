// What became of each ConfigRequest sent.
//
// Every request is remembered with its MAC, destination, local address,
// send time and attempt. A ConfigReply from that MAC completes it with the
// device's message: "Setting OK" is success, "Password Error" a wrong
// password, any other text is reported as it stands. Without a reply within
// the timeout, the same bytes go out again to the same destination from the
// same local address, up to the retry count; then the outcome is "no
// answer". A reply from a MAC with no open request is counted and otherwise
// ignored.
//
// One open request per MAC: a request for a MAC that has one open replaces
// it (the earlier one is dropped without an outcome), since the device
// answers with nothing that tells the two apart.
//
// Driven by the event loop (one QTimer for all deadlines); the thread that
// owns the tracker submits, hands in datagrams and receives Completed.
#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "operations/DatagramOrigin.h"
#include "protocol/Wire.h"

namespace quillon {

enum class RequestOutcome {
    Success,        // "Setting OK"
    WrongPassword,  // "Password Error"
    Rejected,       // any other message, reported as it stands
    NoAnswer,       // no reply after every attempt
    SendFailed,     // the socket layer refused to send (message: its text)
};

// The outcome a device's message means.
RequestOutcome OutcomeOfMessage(std::string_view message);

// Stable lower-case names: "success", "wrong password", "rejected",
// "no answer", "send failed".
const char* OutcomeName(RequestOutcome outcome);

struct TrackedRequest {
    MacBytes mac{};
    std::array<Byte, ConfigRequestSize> bytes{};
    std::string destination;   // dotted address, or 255.255.255.255
    std::string localAddress;  // dotted local address it leaves from; empty: any
    bool broadcast = false;
};

struct RequestResult {
    TrackedRequest request;
    RequestOutcome outcome = RequestOutcome::NoAnswer;
    // The device's message up to its first zero byte, the socket layer's
    // text for SendFailed, empty for NoAnswer.
    std::string message;
    int attempts = 0;  // datagrams sent, 1 up
    // From the first send to the reply's kernel receive time (or to giving
    // up), in milliseconds.
    double elapsedMs = 0;
    // The reply's source address (host byte order); 0 without a reply.
    std::uint32_t replySource = 0;
};

class OutcomeTracker : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::chrono::milliseconds timeout{2000};
        int retries = 2;  // further sends after the first; 0: one send only
    };
    // Sends one request; throws PlatformError when it cannot. The default
    // sends with SendDatagramFrom.
    using Sender = std::function<void(const TrackedRequest& request)>;

    explicit OutcomeTracker(QObject* parent = nullptr);

    void SetOptions(const Options& options) { options_ = options; }
    const Options& GetOptions() const { return options_; }
    void SetSender(Sender sender);

    // Sends the request at once and remembers it. A send failure completes it
    // with SendFailed, reported from the event loop (never from inside
    // Submit).
    void Submit(const TrackedRequest& request);

    // Offers a received datagram. True when it was a ConfigReply (of at least
    // 48 bytes) that completed an open request; a ConfigReply from a MAC with
    // no open request is counted in UnmatchedReplies. Completed is emitted
    // before this returns.
    bool HandleDatagram(const Byte* bytes, std::size_t length, const DatagramOrigin& origin);

    bool IsOpen(const MacBytes& mac) const;
    std::size_t OpenCount() const { return open_.size(); }
    std::uint64_t UnmatchedReplies() const { return unmatched_; }
    std::uint64_t Retransmissions() const { return retransmissions_; }

signals:
    void Completed(const quillon::RequestResult& result);

private:
    using Clock = std::chrono::steady_clock;
    struct Open {
        TrackedRequest request;
        int attempts = 0;
        Clock::time_point deadline;
        std::uint64_t stamp = 0;       // of the latest attempt, unique over the tracker's life
        std::int64_t firstSentNs = 0;  // CLOCK_REALTIME, like the kernel's receive times
    };
    struct Due {
        std::uint64_t key;
        std::uint64_t stamp;
    };

    bool IsCurrent(const Due& due) const;
    // Sends one attempt; false (with the error text) when the send failed.
    bool SendAttempt(Open& open, std::string& error);
    void Finish(std::uint64_t key, RequestOutcome outcome, std::string message, std::int64_t receivedNs,
                std::uint32_t source);
    void OnDeadline();
    void Rearm();

    Options options_;
    Sender sender_;
    std::map<std::uint64_t, Open> open_;
    // Deadlines in order; an entry whose request was completed, replaced or
    // sent again since (another stamp) is skipped when it comes up.
    std::multimap<Clock::time_point, Due> deadlines_;
    std::uint64_t lastStamp_ = 0;
    QTimer timer_;
    std::uint64_t unmatched_ = 0;
    std::uint64_t retransmissions_ = 0;
};

}  // namespace quillon
