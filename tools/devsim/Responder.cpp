/*
 * Stands between the fleet and the socket loop. Receive hands each datagram to Fleet::Handle and
 * turns each Outgoing into a Reply addressed to the requester or the limited broadcast address.
 * Replies with no delay are returned at once in Outcome::now, and delayed ones go into a bounded
 * ReplyQueue. PopDue yields queued replies whose time has come and NextDue tells when the next one
 * is due. The queue indexes the same entries twice: byDue_ by due time and then push order, and
 * byAge_ by push order. That way a full queue drops the reply pushed earliest.
 */
#include "tools/devsim/Responder.h"

#include "platform/UdpSocket.h"
#include "protocol/Subnet.h"

namespace quillon::devsim {

// A capacity of 0 becomes 1, so Push always has room after dropping one entry.
ReplyQueue::ReplyQueue(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

std::size_t ReplyQueue::Push(Clock::time_point due, Reply reply)
{
    std::size_t dropped = 0;
    // When full, the entry pushed earliest is dropped, whatever its due time. With capacity 2,
    // pushing A due at 100 ms, then B due at 50 ms, then C drops A. Push gives 1 in that case.
    if (byDue_.size() >= capacity_) {
        const auto oldest = byAge_.begin();
        byDue_.erase(Key{oldest->second, oldest->first});
        byAge_.erase(oldest);
        ++dropped_;
        dropped = 1;
    }
    // The push counter breaks ties between equal due times in push order and keys byAge_.
    const std::uint64_t order = next_++;
    byDue_.emplace(Key{due, order}, std::move(reply));
    byAge_.emplace(order, due);
    return dropped;
}

std::optional<Reply> ReplyQueue::PopDue(Clock::time_point now)
{
    // A reply due exactly at now counts as due; each call yields at most one reply.
    if (byDue_.empty() || byDue_.begin()->first.due > now)
        return std::nullopt;
    auto first = byDue_.begin();
    Reply reply = std::move(first->second);
    // byAge_ is erased too, so both indexes keep holding the same entries.
    byAge_.erase(first->first.order);
    byDue_.erase(first);
    return reply;
}

std::optional<Clock::time_point> ReplyQueue::NextDue() const
{
    if (byDue_.empty())
        return std::nullopt;
    return byDue_.begin()->first.due;
}

Responder::Responder(Fleet& fleet, std::size_t maxPending, bool sourceFromDevice)
    : fleet_(fleet), queue_(maxPending), sourceFromDevice_(sourceFromDevice)
{
}

Responder::Outcome Responder::Receive(const Byte* data, std::size_t length, const Arrival& from,
                                      Clock::time_point now)
{
    Handling handling = fleet_.Handle(data, length, from.sourceAddress, from.destinationAddress, now);
    Outcome outcome;
    for (Outgoing& out : handling.replies) {
        Reply reply{std::move(out.bytes), out.broadcast ? LimitedBroadcast : from.sourceAddress,
                    from.interfaceIndex, sourceFromDevice_ ? out.deviceAddress : 0};
        if (out.delay.count() == 0) {
            // Zero-delay replies never take up queue capacity, so they cannot be dropped for a
            // full queue.
            outcome.now.push_back(std::move(reply));  // due now: no detour through the queue
        } else {
            outcome.dropped += queue_.Push(now + out.delay, std::move(reply));
            ++outcome.queued;
        }
    }
    outcome.line = Ipv4Text(from.sourceAddress) + ":" + std::to_string(from.sourcePort) + " " + handling.summary;
    if (outcome.dropped > 0)
        outcome.line += "; queue full (" + std::to_string(queue_.Capacity()) + "): " +
                        std::to_string(outcome.dropped) + " older delayed " +
                        (outcome.dropped == 1 ? "reply" : "replies") + " dropped";
    return outcome;
}

std::string Responder::StopLine(const std::string& signalName) const
{
    std::string line = "quillon-devsim: stopped by " + signalName;
    // Replies still queued at stop are never sent and are reported as dropped.
    if (queue_.Size() > 0)
        line += ", " + std::to_string(queue_.Size()) + " delayed replies dropped";
    if (queue_.Dropped() > 0)
        line += ", " + std::to_string(queue_.Dropped()) + " dropped earlier for a full queue (--max-pending " +
                std::to_string(queue_.Capacity()) + ")";
    return line;
}

}  // namespace quillon::devsim
