/*
 * Tracks each configuration request, keyed by its MAC as a number, until a matching reply, a final
 * timeout or a send failure completes it with one Completed signal. Submit sends the first attempt
 * and queues its deadline, and HandleDatagram matches decoded replies to open requests. OnDeadline
 * resends due requests or gives up on them, and Rearm aims the single-shot timer at the earliest
 * live deadline. Each attempt gets a fresh stamp, so deadline entries left behind by finished,
 * replaced or resent requests are recognised by IsCurrent and skipped rather than searched out and
 * removed.
 */
#include "operations/OutcomeTracker.h"

#include <QMetaObject>
#include <ctime>
#include <vector>

#include "operations/Clock.h"
#include "operations/Discovery.h"
#include "platform/Error.h"

namespace quillon {

namespace {

// The sender in use until SetSender installs another; it sends from the request's own local
// address.
void DefaultSender(const TrackedRequest& request)
{
    SendDatagramFrom(request.localAddress, request.bytes.data(), request.bytes.size(), request.destination,
                     request.broadcast);
}

}  // namespace

RequestOutcome OutcomeOfMessage(std::string_view message)
{
    if (message == "Setting OK")
        return RequestOutcome::Success;
    if (message == "Password Error")
        return RequestOutcome::WrongPassword;
    return RequestOutcome::Rejected;
}

const char* OutcomeName(RequestOutcome outcome)
{
    switch (outcome) {
    case RequestOutcome::Success:
        return "success";
    case RequestOutcome::WrongPassword:
        return "wrong password";
    case RequestOutcome::Rejected:
        return "rejected";
    case RequestOutcome::NoAnswer:
        return "no answer";
    case RequestOutcome::SendFailed:
        return "send failed";
    }
    return "";
}

OutcomeTracker::OutcomeTracker(QObject* parent) : QObject(parent), sender_(DefaultSender)
{
    // Single-shot: Rearm starts it again after each firing for whatever deadline is then earliest.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &OutcomeTracker::OnDeadline);
}

void OutcomeTracker::SetSender(Sender sender)
{
    // An empty function restores the default, so sender_ is never empty when called.
    sender_ = sender ? std::move(sender) : Sender(DefaultSender);
}

bool OutcomeTracker::IsOpen(const MacBytes& mac) const { return open_.count(MacNumber(mac)) != 0; }

// A deadline entry is live only while its MAC still has an open request whose latest attempt
// carries the same stamp.
bool OutcomeTracker::IsCurrent(const Due& due) const
{
    const auto found = open_.find(due.key);
    return found != open_.end() && found->second.stamp == due.stamp;
}

bool OutcomeTracker::SendAttempt(Open& open, std::string& error)
{
    ++open.attempts;
    // Stamp and deadline change before the send, so even a failed attempt makes the previous
    // attempt's deadline entry stale.
    open.stamp = ++lastStamp_;
    open.deadline = Clock::now() + options_.timeout;
    try {
        sender_(open.request);
    } catch (const PlatformError& e) {
        error = e.what();
        return false;
    }
    return true;
}

void OutcomeTracker::Submit(const TrackedRequest& request)
{
    const std::uint64_t key = MacNumber(request.mac);
    Open open;
    open.request = request;
    open.firstSentNs = RealtimeNs();
    std::string error;
    const bool sent = SendAttempt(open, error);
    open_[key] = open;  // replaces an open request for the same MAC
    if (!sent) {
        // Reported from the event loop, so that a handler of Completed that
        // submits the next request never runs inside this call.
        const Due failed{key, open.stamp};
        QMetaObject::invokeMethod(
            this,
            [this, failed, error] {
                // By the time the queued call runs, the request may have been replaced or
                // completed; then nothing is reported.
                if (IsCurrent(failed))
                    Finish(failed.key, RequestOutcome::SendFailed, error, 0, 0);
            },
            Qt::QueuedConnection);
        return;
    }
    // Only a sent attempt gets a deadline; a failed one is finished by the queued call instead.
    deadlines_.emplace(open.deadline, Due{key, open.stamp});
    Rearm();
}

bool OutcomeTracker::HandleDatagram(const Byte* bytes, std::size_t length, const DatagramOrigin& origin)
{
    const auto reply = DecodeConfigReply(bytes, length);
    if (!reply)
        return false;
    const std::uint64_t key = MacNumber(reply->mac);
    // The reply identifies only the MAC, so it completes whatever request is open for that MAC.
    if (open_.count(key) == 0) {
        ++unmatched_;
        return false;
    }
    const std::string message = FieldText(reply->message);
    Finish(key, OutcomeOfMessage(message), message, origin.receivedNs, origin.sourceAddress);
    return true;
}

void OutcomeTracker::Finish(std::uint64_t key, RequestOutcome outcome, std::string message, std::int64_t receivedNs,
                            std::uint32_t source)
{
    const auto found = open_.find(key);
    if (found == open_.end())
        return;
    RequestResult result;
    result.request = found->second.request;
    result.outcome = outcome;
    result.message = std::move(message);
    result.attempts = found->second.attempts;
    // A negative span, possible when the realtime clock steps back, is clamped to 0 below.
    const std::int64_t endNs = receivedNs != 0 ? receivedNs : RealtimeNs();
    result.elapsedMs = static_cast<double>(endNs - found->second.firstSentNs) / 1e6;
    if (result.elapsedMs < 0)
        result.elapsedMs = 0;
    result.replySource = source;
    open_.erase(found);  // before the signal: a handler may submit again
    emit Completed(result);
}

void OutcomeTracker::OnDeadline()
{
    const auto now = Clock::now();
    // Take what is due first: handlers of Completed may submit new requests.
    std::vector<Due> due;
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        due.push_back(deadlines_.begin()->second);
        deadlines_.erase(deadlines_.begin());
    }
    for (const Due& entry : due) {
        // Checked here, not when taken: a handler run for an earlier entry
        // may have replaced this request.
        if (!IsCurrent(entry))
            continue;
        const std::uint64_t key = entry.key;
        Open& open = open_.find(key)->second;
        // Example: with retries 2, the third send makes attempts 3; when that deadline passes, 3 >
        // 2 ends the request as NoAnswer.
        if (open.attempts > options_.retries) {
            Finish(key, RequestOutcome::NoAnswer, {}, 0, 0);
            continue;
        }
        std::string error;
        // Counted before sending, so a resend that fails is still counted.
        ++retransmissions_;
        if (!SendAttempt(open, error)) {
            Finish(key, RequestOutcome::SendFailed, error, 0, 0);
            continue;
        }
        deadlines_.emplace(open.deadline, Due{key, open.stamp});
    }
    Rearm();
}

void OutcomeTracker::Rearm()
{
    // Drop stale entries at the front so the timer aims at a live deadline.
    while (!deadlines_.empty() && !IsCurrent(deadlines_.begin()->second))
        deadlines_.erase(deadlines_.begin());
    if (deadlines_.empty()) {
        timer_.stop();
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
    // Round up, so the timer never fires just before the deadline.
    timer_.start(static_cast<int>(std::max<std::int64_t>(0, left.count() + 1)));
}

}  // namespace quillon
