// What the simulator does with one received datagram, without sockets: the
// fleet's replies that are due at once come back to be sent, the delayed
// ones wait in a bounded queue, and a log line says what happened.
//
// The simulator loop (Simulator.cpp) receives, calls Receive, sends what it
// returns and what the queue gives up as it falls due. The fuzz target
// fuzz_devsim drives the same code with arbitrary datagrams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/devsim/Fleet.h"

namespace quillon::devsim {

// Where a datagram came from (addresses in host byte order).
struct Arrival {
    std::uint32_t sourceAddress = 0;
    std::uint16_t sourcePort = 0;
    unsigned interfaceIndex = 0;  // the interface it came in on
    // The address it was sent to (the IP header's destination): who hears it.
    std::uint32_t destinationAddress = LimitedBroadcast;
};

// One datagram to send to port 62631.
struct Reply {
    std::vector<Byte> bytes;
    std::uint32_t host = 0;       // the requester, or LimitedBroadcast
    unsigned interfaceIndex = 0;  // where the request came in; broadcasts leave there
    // The address to send from: the device's own (host byte order), or 0 to
    // leave it to the system.
    std::uint32_t source = 0;
};

// Delayed replies, at most `capacity` of them. A reply queued into a full
// queue first drops the oldest one waiting (the one queued first, whatever
// its due time): replies to old requests are the least likely to be awaited
// still. Every drop is counted.
class ReplyQueue {
public:
    explicit ReplyQueue(std::size_t capacity);

    // Queues `reply` to go at `due`; returns how many replies were dropped
    // for it (0 or 1).
    std::size_t Push(Clock::time_point due, Reply reply);
    // The reply due first, when it is due at `now` (among replies due at the
    // same time, the one queued first), taken out of the queue.
    std::optional<Reply> PopDue(Clock::time_point now);
    std::optional<Clock::time_point> NextDue() const;

    std::size_t Size() const { return byDue_.size(); }
    std::size_t Capacity() const { return capacity_; }
    std::uint64_t Dropped() const { return dropped_; }

private:
    struct Key {
        Clock::time_point due;
        std::uint64_t order;
        bool operator<(const Key& other) const
        {
            return due != other.due ? due < other.due : order < other.order;
        }
    };
    std::size_t capacity_;
    std::uint64_t next_ = 0;
    std::uint64_t dropped_ = 0;
    std::map<Key, Reply> byDue_;
    std::map<std::uint64_t, Clock::time_point> byAge_;  // queueing order -> due time
};

class Responder {
public:
    // `sourceFromDevice`: replies carry their device's address as source
    // (--source device); otherwise the system picks it (--source fixed).
    Responder(Fleet& fleet, std::size_t maxPending, bool sourceFromDevice);

    struct Outcome {
        std::vector<Reply> now;   // to send at once, in this order
        std::size_t queued = 0;   // replies that went into the queue
        std::size_t dropped = 0;  // older replies dropped from the full queue for them
        // "127.0.0.1:41234 discovery -> 8 replies (8 devices)", raw: it can
        // hold device text, so it is escaped where it is printed.
        std::string line;
    };

    // Handles the `length` bytes at `data`, which arrived at `now`.
    Outcome Receive(const Byte* data, std::size_t length, const Arrival& from, Clock::time_point now);

    ReplyQueue& Queue() { return queue_; }
    const ReplyQueue& Queue() const { return queue_; }

    // The last line, once stopped by `signalName`: the replies dropped now,
    // and those dropped earlier because the queue was full.
    std::string StopLine(const std::string& signalName) const;

private:
    Fleet& fleet_;
    ReplyQueue queue_;
    bool sourceFromDevice_;
};

}  // namespace quillon::devsim
