// The simulator's request handling (Responder over a Fleet) on arbitrary
// datagrams, checked against a model of a small fleet written here from the
// protocol's rules.
//
// Input: one byte of switches, then records of
//     [milliseconds the clock moves on after this datagram] [length] [bytes]
// where a length of 255 takes the rest of the input (datagrams of any size).
//
// Switches: bit 0 --duplicate, bit 1 --malformed, bits 2-3 --reply-to
// (requester, broadcast, auto, auto), bit 4 --source fixed, bit 5 device 2
// silent, bit 6 the requester is 203.0.113.9 instead of 127.0.0.1, bit 7 a
// queue of 3 replies instead of 7.
#include "FuzzChecks.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/UdpSocket.h"
#include "protocol/Subnet.h"
#include "protocol/TerminalText.h"
#include "tools/devsim/Fleet.h"
#include "tools/devsim/Responder.h"

namespace quillon::fuzz {

namespace {

using namespace devsim;
using Bytes4 = std::array<std::uint8_t, 4>;

// Packs four bytes, most significant first: {127,0,1,3} becomes 0x7F000103.
std::uint32_t Number(const Bytes4& a)
{
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

// Below 0x80 the nibbles swap ('a', 0x61, becomes 0x16); from 0x80 up the result is 0xF0 with the
// high nibble in the low four bits (0xC3 becomes 0xFC). A config request must carry these stored
// bytes at offset 64 to be accepted.
std::uint8_t Transformed(std::uint8_t b)
{
    return b < 0x80 ? static_cast<std::uint8_t>(((b & 0x0F) << 4) | (b >> 4)) : static_cast<std::uint8_t>(0xF0 | (b >> 4));
}

// One device's state as the model tracks it; an accepted config request rewrites address, mask,
// gateway, description and, when given, password.
struct ModelDevice {
    std::array<std::uint8_t, 6> mac{};
    Bytes4 address{}, mask{}, gateway{};
    std::array<std::uint8_t, 32> description{};
    std::array<std::uint8_t, 16> password{};
    bool burst = false;  // answers at once
    bool silent = false;
};

// The fleet of the settings below, in the order devices answer a
// discovery: the burst device first, then the fleet, the foreign and the
// given one.
std::vector<ModelDevice> ModelFleet(bool secondSilent)
{
    // Every device starts with the MAC prefix 02 4B, the description "Simulated device" and the
    // transformed "admin", zero-padded to 16 bytes.
    const auto device = [](std::uint8_t prefixLast, std::uint8_t number, Bytes4 address, Bytes4 mask,
                           Bytes4 gateway) {
        ModelDevice d;
        d.mac = {0x02, 0x4B, prefixLast, 0x00, 0x00, number};
        d.address = address;
        d.mask = mask;
        d.gateway = gateway;
        std::memcpy(d.description.data(), "Simulated device", 16);
        const char* admin = "admin";
        for (int i = 0; i < 5; ++i)
            d.password[std::size_t(i)] = Transformed(std::uint8_t(admin[i]));
        return d;
    };
    std::vector<ModelDevice> fleet{
        device(0x7E, 3, {127, 0, 1, 3}, {255, 0, 0, 0}, {127, 0, 0, 254}),
        device(0x7E, 1, {127, 0, 1, 1}, {255, 0, 0, 0}, {127, 0, 0, 254}),
        device(0x7E, 2, {127, 0, 1, 2}, {255, 0, 0, 0}, {127, 0, 0, 254}),
        device(0x7F, 4, {127, 0, 1, 4}, {255, 0, 0, 0}, {127, 0, 0, 254}),
        device(0x7E, 5, {203, 0, 113, 50}, {255, 255, 255, 0}, {203, 0, 113, 1}),
    };
    // Only the front device answers at once, which is why the checks of immediate discovery
    // replies compare against model.front().
    fleet[0].burst = true;
    // Index 2 is device number 2, the one that bit 5 also puts into settings.silent.
    fleet[2].silent = secondSilent;
    return fleet;
}

// What a terminal would show, read back: "\\" and "\xNN" undone. False when
// the shown text holds anything but printable ASCII or a malformed escape.
bool ReadBack(const std::string& shown, std::string& text)
{
    const auto hex = [](char c) {
        // Only lowercase hexadecimal digits are accepted.
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    text.clear();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        // char is compared as signed here, so bytes from 0x80 up are negative and fail as well.
        if (c < 0x20 || c > 0x7E)
            return false;
        if (c != '\\') {
            text.push_back(c);
        } else if (i + 1 < shown.size() && shown[i + 1] == '\\') {
            text.push_back('\\');
            ++i;
        } else if (i + 3 < shown.size() && shown[i + 1] == 'x' && hex(shown[i + 2]) >= 0 && hex(shown[i + 3]) >= 0) {
            text.push_back(static_cast<char>(hex(shown[i + 2]) * 16 + hex(shown[i + 3])));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

std::string Describe(std::size_t index, const std::string& what) { return "datagram " + std::to_string(index) + ": " + what; }

}  // namespace

std::string CheckDevsimRequests(const std::uint8_t* data, std::size_t size)
{
    // An empty result means every datagram matched the model; any other text describes the first
    // disagreement.
    if (size == 0)
        return {};
    const std::uint8_t switches = data[0];
    Settings settings;
    settings.count = 2;
    settings.burst = 1;
    settings.foreign = 1;
    settings.given.push_back({{203, 0, 113, 50}, {255, 255, 255, 0}, {203, 0, 113, 1}});
    settings.delayMs = 5;
    settings.jitterMs = 40;
    settings.duplicate = (switches & 0x01) != 0;
    settings.malformed = (switches & 0x02) != 0;
    const int replyMode = (switches >> 2) & 0x03;
    // Modes 2 and 3 both select Auto.
    settings.replyTo = replyMode == 0 ? ReplyTo::Requester : replyMode == 1 ? ReplyTo::Broadcast : ReplyTo::Auto;
    // With bit 4 clear, replies must carry the device's own address as their source; with it set,
    // the source must be 0.
    const bool fromDevice = (switches & 0x10) == 0;
    if (switches & 0x20)
        settings.silent.push_back(2);
    const std::uint32_t requester = (switches & 0x40) ? 0xCB007109u : 0x7F000001u;  // 203.0.113.9, 127.0.0.1
    const std::size_t capacity = (switches & 0x80) ? 3 : 7;

    Fleet fleet(settings, 1);
    Responder responder(fleet, capacity, fromDevice);
    std::vector<ModelDevice> model = ModelFleet((switches & 0x20) != 0);
    // With --malformed, every discovery also brings that many malformed datagrams, sent at once
    // ahead of the device replies.
    const std::size_t malformed = settings.malformed ? MalformedDatagrams().size() : 0;
    const std::size_t copies = settings.duplicate ? 2 : 1;
    const Arrival from{requester, 40000, 1};
    const std::string prefix = (requester == 0x7F000001u ? "127.0.0.1" : "203.0.113.9") + std::string(":40000 ");

    const auto expectedHost = [&](const ModelDevice& d) {
        if (settings.replyTo == ReplyTo::Requester)
            return requester;
        if (settings.replyTo == ReplyTo::Broadcast)
            return LimitedBroadcast;
        const std::uint32_t mask = Number(d.mask);
        return (Number(d.address) & mask) == (requester & mask) ? requester : LimitedBroadcast;
    };
    // One reply as the model expects it, against the next one out of the
    // handling: at once for the burst device, queued for the others.
    const auto checkReply = [&](const Reply& r, const ModelDevice& d) -> std::string {
        if (r.host != expectedHost(d))
            return "sent to " + Ipv4Text(r.host) + ", expected " + Ipv4Text(expectedHost(d));
        if (r.source != (fromDevice ? Number(d.address) : 0))
            return "source " + Ipv4Text(r.source) + " is not the device's address " + Ipv4Text(Number(d.address));
        if (r.interfaceIndex != from.interfaceIndex)
            return "the interface the request came in on is lost";
        return {};
    };

    Clock::time_point now{};
    std::uint64_t queuedTotal = 0, sentLater = 0;
    std::size_t at = 1;
    // Each record needs its two header bytes; a length of 255, or one that runs past the end,
    // takes whatever remains.
    for (std::size_t index = 0; at + 2 <= size; ++index) {
        const unsigned advance = data[at];
        std::size_t length = data[at + 1];
        at += 2;
        if (length == 255 || length > size - at)
            length = size - at;
        const std::uint8_t* d = data + at;
        at += length;

        // The model's reading of the datagram.
        const bool header = length >= 16 && std::memcmp(d, "TOLVEXut", 8) == 0 && d[8] == 0;
        const bool discovery = header && d[9] == 0x16;
        const bool config = header && d[9] == 0x90 && length >= 98;
        ModelDevice* target = nullptr;
        bool passwordRight = false;
        if (config) {
            // The last device that is not silent and has the request's MAC becomes the target; a
            // silent device gets no reply.
            for (ModelDevice& m : model)
                if (std::memcmp(m.mac.data(), d + 10, 6) == 0 && !m.silent)
                    target = &m;
            if (target != nullptr) {
                passwordRight = std::memcmp(target->password.data(), d + 64, 16) == 0;
                // With the right password the model applies the new settings: the description runs
                // to its first zero byte, at most 32 bytes, and an all-zero new password leaves
                // the old one in place.
                if (passwordRight) {
                    std::memcpy(target->address.data(), d + 20, 4);
                    std::memcpy(target->mask.data(), d + 24, 4);
                    std::memcpy(target->gateway.data(), d + 28, 4);
                    target->description = {};
                    for (std::size_t i = 0; i < 32 && d[32 + i] != 0; ++i)
                        target->description[i] = d[32 + i];
                    bool any = false;
                    for (std::size_t i = 80; i < 96; ++i)
                        any = any || d[i] != 0;
                    if (any)
                        std::memcpy(target->password.data(), d + 80, 16);
                }
            }
        }

        // The queue's size and drop count from before this datagram, so its own effect can be
        // worked out.
        const std::size_t sizeBefore = responder.Queue().Size();
        const std::uint64_t droppedBefore = responder.Queue().Dropped();
        const Responder::Outcome outcome = responder.Receive(d, length, from, now);

        // Replies at once and queued, against the model.
        std::size_t expectNow = 0, expectQueued = 0;
        // Example: with --duplicate, no malformed datagrams and none silent, the burst device
        // gives 2 replies at once and the other four devices queue 8.
        if (discovery) {
            expectNow = malformed;
            for (const ModelDevice& m : model)
                if (!m.silent)
                    (m.burst ? expectNow : expectQueued) += copies;
        } else if (target != nullptr) {
            (target->burst ? expectNow : expectQueued) += copies;
        }
        if (outcome.now.size() != expectNow || outcome.queued != expectQueued)
            return Describe(index, std::to_string(outcome.now.size()) + " replies at once and " +
                                       std::to_string(outcome.queued) + " queued, expected " +
                                       std::to_string(expectNow) + " and " + std::to_string(expectQueued));
        for (std::size_t i = 0; i < outcome.now.size(); ++i) {
            const Reply& r = outcome.now[i];
            // The malformed datagrams come first and go to the requester plainly, with source 0.
            if (i < (discovery ? malformed : 0)) {
                if (r.host != requester || r.source != 0)
                    return Describe(index, "a malformed datagram is not sent plainly to the requester");
                continue;
            }
            const ModelDevice& m = discovery ? model.front() : *target;
            if (const std::string error = checkReply(r, m); !error.empty())
                return Describe(index, error);
            if (discovery) {
                const auto reply = DecodeDiscoveryReply(r.bytes.data(), r.bytes.size());
                // A discovery reply is 112 bytes long and must announce exactly what the model
                // holds for the burst device.
                if (!reply || r.bytes.size() != 112 || reply->mac != m.mac || Number(reply->ipAddress) != Number(m.address) ||
                    Number(reply->netMask) != Number(m.mask) || Number(reply->gateway) != Number(m.gateway) ||
                    reply->description != m.description)
                    return Describe(index, "the burst device's discovery reply is not what the model holds");
            } else {
                const auto reply = DecodeConfigReply(r.bytes.data(), r.bytes.size());
                const std::string message = reply ? FieldText(reply->message) : "";
                // The message depends only on whether the password matched.
                if (!reply || reply->mac != m.mac || message != (passwordRight ? "Setting OK" : "Password Error"))
                    return Describe(index, "config reply \"" + message + "\" is not what the model expects");
            }
        }

        // The queue: bounded, the oldest dropped, every drop counted.
        const std::size_t over = sizeBefore + expectQueued > capacity ? sizeBefore + expectQueued - capacity : 0;
        if (responder.Queue().Size() > capacity || outcome.dropped != over ||
            responder.Queue().Dropped() != droppedBefore + over ||
            responder.Queue().Size() != sizeBefore + expectQueued - over)
            return Describe(index, "queue of " + std::to_string(responder.Queue().Size()) + " after " +
                                       std::to_string(outcome.dropped) + " drops, expected " +
                                       std::to_string(sizeBefore + expectQueued - over) + " after " +
                                       std::to_string(over));
        queuedTotal += expectQueued;

        // The log line: what it was, with the drops, and readable back from
        // what a terminal shows.
        const std::string& line = outcome.line;
        if (line.compare(0, prefix.size(), prefix) != 0)
            return Describe(index, "log line does not start with the requester: " + EscapeForTerminal(line));
        if (discovery && line.find("discovery -> ") == std::string::npos)
            return Describe(index, "log line of a discovery does not say so: " + EscapeForTerminal(line));
        // The drops are named at the end of the line, after anything a
        // datagram put into it (a description may itself read "queue full").
        const std::string dropNote = "; queue full (" + std::to_string(capacity) + "): " + std::to_string(over) +
                                     " older delayed " + (over == 1 ? "reply" : "replies") + " dropped";
        const bool namesDrops = line.size() >= dropNote.size() &&
                                line.compare(line.size() - dropNote.size(), dropNote.size(), dropNote) == 0;
        // Without drops, the line must not end in " dropped" at all.
        const bool endsLikeDrops = line.size() >= 8 && line.compare(line.size() - 8, 8, " dropped") == 0;
        if ((over > 0 && !namesDrops) || (over == 0 && endsLikeDrops))
            return Describe(index, "log line and drops disagree: " + EscapeForTerminal(line));
        std::string readBack;
        // The terminal escaping must be undone exactly by ReadBack to give the original line.
        if (!ReadBack(EscapeForTerminal(line), readBack) || readBack != line)
            return Describe(index, "the escaped log line does not read back: " + EscapeForTerminal(line));

        // The clock moves on; what falls due goes, in due order, never early.
        now += std::chrono::milliseconds(advance);
        while (const auto due = responder.Queue().PopDue(now)) {
            ++sentLater;
            // Config replies of 48 bytes need no further check; everything else must be a 112-byte
            // discovery reply.
            if (due->bytes.size() == 48 && DecodeConfigReply(due->bytes.data(), 48))
                continue;
            const auto reply = due->bytes.size() == 112 ? DecodeDiscoveryReply(due->bytes.data(), 112) : std::nullopt;
            if (!reply)
                return Describe(index, "a queued reply of " + std::to_string(due->bytes.size()) + " bytes is no reply");
            // A discovery reply leaves from the address it announces.
            ModelDevice announced;
            announced.address = reply->ipAddress;
            announced.mask = reply->netMask;
            if (const std::string error = checkReply(*due, announced); !error.empty())
                return Describe(index, "a queued discovery reply " + error);
        }
        // After draining, anything left must be due strictly later than now.
        if (const auto next = responder.Queue().NextDue(); next && *next <= now)
            return Describe(index, "a reply due now stayed in the queue");
    }
    // Each reply the model queued must have been sent, dropped, or still be waiting.
    if (queuedTotal != sentLater + responder.Queue().Dropped() + responder.Queue().Size())
        return "queued replies went missing: " + std::to_string(queuedTotal) + " queued, " +
               std::to_string(sentLater) + " sent, " + std::to_string(responder.Queue().Dropped()) + " dropped, " +
               std::to_string(responder.Queue().Size()) + " left";
    return {};
}

}  // namespace quillon::fuzz
