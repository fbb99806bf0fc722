/*
 * Re-checks devices after a setting succeeded: Add keys each expected state by MAC number, a 10 ms
 * timer drives Tick, which sends discovery requests per local address, counts requests per device
 * and closes checks that failed to send or outlived the wait. HandleReply matches replies to open
 * checks and finishes a full match at once as verified. Finish removes the check, stops the timer
 * when none remain and emits Completed.
 */
#include "operations/Verification.h"

#include <set>

#include "operations/Discovery.h"
#include "platform/Error.h"

namespace quillon {

namespace {

// Gaps and spacing are only tested on each tick, so a request can go out up to one tick after it
// becomes due.
constexpr std::chrono::milliseconds TickInterval{10};

}  // namespace

const char* VerifyOutcomeName(VerifyOutcome outcome)
{
    switch (outcome) {
    case VerifyOutcome::Verified:
        return "verified";
    case VerifyOutcome::Mismatch:
        return "mismatch";
    case VerifyOutcome::NotSeen:
        return "not seen";
    }
    // Reached only for a value outside the enum.
    return "";
}

std::vector<std::string> MismatchedFields(const ExpectedSettings& expected, const DiscoveryReply& reply)
{
    std::vector<std::string> fields;
    if (reply.ipAddress != expected.ip)
        fields.push_back("ip");
    if (reply.netMask != expected.mask)
        fields.push_back("mask");
    if (reply.gateway != expected.gateway)
        fields.push_back("gateway");
    if (FieldText(reply.description) != expected.description)
        fields.push_back("description");
    return fields;
}

Verifier::Verifier(QObject* parent) : QObject(parent), sender_([](const std::string& local) { SendDiscoveryFrom(local); })
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(static_cast<int>(TickInterval.count()));
    connect(&timer_, &QTimer::timeout, this, &Verifier::Tick);
}

void Verifier::SetSender(DiscoverySender sender)
{
    // An empty sender restores the default, so Tick never calls an empty std::function.
    sender_ = sender ? std::move(sender) : DiscoverySender([](const std::string& local) { SendDiscoveryFrom(local); });
}

void Verifier::Add(const ExpectedSettings& expected)
{
    Pending pending;
    pending.expected = expected;
    // Assigning replaces any open check for the same MAC, resetting its request count and kept
    // reply.
    pending_[MacNumber(expected.mac)] = pending;
    if (!timer_.isActive())
        timer_.start();
    // The first request for a quiet address goes out at once.
    Tick();
}

bool Verifier::HandleReply(const DiscoveryReply& reply)
{
    const auto found = pending_.find(MacNumber(reply.mac));
    if (found == pending_.end() || found->second.asked == 0)
        return false;  // not checked, or an answer to a request sent before the change
    if (MismatchedFields(found->second.expected, reply).empty()) {
        found->second.seen = reply;
        Finish(found->first, VerifyOutcome::Verified);
        return true;
    }
    // A mismatching reply replaces any earlier one and the check stays open, so a later reply may
    // still verify it.
    found->second.seen = reply;
    return true;
}

void Verifier::Finish(std::uint64_t key, VerifyOutcome outcome, std::string error)
{
    const auto found = pending_.find(key);
    if (found == pending_.end())
        return;
    VerifyResult result;
    result.expected = found->second.expected;
    result.outcome = outcome;
    result.seen = found->second.seen;
    if (outcome == VerifyOutcome::Mismatch && result.seen)
        result.mismatched = MismatchedFields(result.expected, *result.seen);
    result.error = std::move(error);
    // Erased before the signal, so a handler that calls Add for the same MAC starts a check that
    // survives.
    pending_.erase(found);
    if (pending_.empty())
        timer_.stop();
    emit Completed(result);
}

void Verifier::Tick()
{
    const auto now = Clock::now();
    // The wait is split evenly among rounds: wait 1500 ms and 2 rounds give 750 ms; the max keeps
    // rounds of zero or less from dividing by zero.
    const auto roundGap = options_.wait / std::max(1, options_.rounds);

    // Which addresses need a discovery request now.
    std::set<std::string> due;
    for (const auto& [key, p] : pending_) {
        // A device's first request is due at once; later ones only after the round gap and while
        // fewer than `rounds` have gone out.
        const bool needs = p.asked == 0 || (p.asked < options_.rounds && now - p.lastAsked >= roundGap);
        if (!needs)
            continue;
        const auto last = lastSent_.find(p.expected.localAddress);
        // Devices behind one local address share a request; if that address sent within `spacing`,
        // the device waits for a later tick without being counted as asked.
        if (last == lastSent_.end() || now - last->second >= options_.spacing)
            due.insert(p.expected.localAddress);
    }

    std::map<std::string, std::string> failed;
    for (const std::string& local : due) {
        // Stamped before sending, so an address whose send failed is also held off for `spacing`.
        lastSent_[local] = now;
        try {
            sender_(local);
            ++discoveriesSent_;
        } catch (const PlatformError& error) {
            failed[local] = error.what();
        }
    }

    std::vector<std::pair<std::uint64_t, std::string>> finished;  // key, error
    std::vector<std::uint64_t> expired;
    for (auto& [key, p] : pending_) {
        // A send failure ends every open check from that address as NotSeen with the error text,
        // whether or not that check was due itself.
        if (const auto f = failed.find(p.expected.localAddress); f != failed.end()) {
            finished.emplace_back(key, f->second);
            continue;
        }
        // Every device behind an address that sent counts the request, even one not due, so their
        // rounds stay in step.
        if (due.count(p.expected.localAddress) != 0) {
            if (p.asked == 0)
                p.firstAsked = now;
            ++p.asked;
            p.lastAsked = now;
        } else if (p.asked > 0 && now - p.firstAsked >= options_.wait) {
            expired.push_back(key);
        }
    }
    // Handlers of Completed may add checks: finish from copies.
    for (const auto& [key, error] : finished)
        Finish(key, VerifyOutcome::NotSeen, error);
    for (const std::uint64_t key : expired) {
        const auto found = pending_.find(key);
        if (found != pending_.end())
            Finish(key, found->second.seen ? VerifyOutcome::Mismatch : VerifyOutcome::NotSeen);
    }
}

}  // namespace quillon
