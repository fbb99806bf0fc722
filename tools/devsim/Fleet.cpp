/*
 * Simulates a fleet of devices answering one received datagram at a time. Handle sorts each
 * datagram into a discovery request, a decodable config request or anything else, and passes it to
 * Discovery or Config. Those build a Handling of encoded replies, each with a delay and a
 * broadcast choice, plus a one-line summary. Holder and HearsAsBroadcast decide which devices hear
 * a datagram. Take and TakeByHearers apply the --restart silence and each device's RateWindow, and
 * Add applies delay, jitter, reply addressing and duplication. Devices, the random generator and
 * the lost-reply counters live in the Fleet between calls, so a config change shapes every later
 * answer.
 */
#include "tools/devsim/Fleet.h"

#include "platform/UdpSocket.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "protocol/Subnet.h"

namespace quillon::devsim {

namespace {

// Copies any range with begin and end, such as an encoder's result, into a byte vector.
std::vector<Byte> Bytes(const auto& array) { return {array.begin(), array.end()}; }

MacBytes MacAt(const MacBytes& first, std::uint32_t index)
{
    // The last three bytes are read as one 24-bit number and index is added to it; the first three
    // bytes always stay those of first. For example, 02-4B-7E-00-00-FF with index 1 gives
    // 02-4B-7E-00-01-00.
    const std::uint32_t low =
        ((std::uint32_t{first[3]} << 16) | (std::uint32_t{first[4]} << 8) | first[5]) + index;
    return {first[0], first[1], first[2], static_cast<Byte>(low >> 16), static_cast<Byte>(low >> 8),
            static_cast<Byte>(low)};
}

Ipv4Bytes AddressAt(const Ipv4Bytes& first, std::uint32_t index) { return AddressBytes(AddressNumber(first) + index); }

// Every "%1" in pattern becomes the number and every other character is copied, so "dev-%1" with
// 12 gives "dev-12"; a pattern without "%1" gives all devices the same name.
std::string NameFor(const std::string& pattern, int number)
{
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "%1") == 0) {
            name += std::to_string(number);
            // Also skips the '1'. A lone '%' at the end compares unequal, because only one
            // character is left, and is copied.
            ++i;
        } else {
            name.push_back(pattern[i]);
        }
    }
    return name;
}

// Takes the device's current fields, so after an accepted config request discoveries report the
// new address, mask, gateway and description.
DiscoveryReply ReplyOf(const Device& device)
{
    DiscoveryReply reply;
    reply.mac = device.mac;
    reply.ipAddress = device.ipAddress;
    reply.netMask = device.netMask;
    reply.gateway = device.gateway;
    reply.deviceName = device.name;
    reply.version = device.version;
    reply.description = device.description;
    return reply;
}

std::vector<Byte> ConfigAnswer(const MacBytes& mac, std::string_view message)
{
    ConfigReply reply;
    reply.mac = mac;
    reply.message = TextField<MessageWidth>(message);
    return Bytes(EncodeConfigReply(reply));
}

// For example, (1, "reply", "replies") gives "1 reply" and 0 gives "0 replies".
std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Milliseconds(Clock::duration d)
{
    // Rounds up, so 0.2 ms left shows as "1 ms" rather than "0 ms".
    return std::to_string(std::chrono::ceil<std::chrono::milliseconds>(d).count()) + " ms";
}

}  // namespace

bool RateWindow::Take(Clock::time_point now, std::size_t limit)
{
    const auto oneSecondAgo = now - std::chrono::seconds{1};
    // Times are appended in call order, so the scan stops at the first time within the last
    // second; this relies on `now` never going backwards between calls. A time exactly one second
    // old counts as forgotten.
    while (first_ < times_.size() && times_[first_] <= oneSecondAgo)
        ++first_;
    // Forgotten times are dropped once they are the larger part, so the
    // vector never holds much more than `limit` times.
    if (first_ > 0 && first_ >= times_.size() / 2) {
        times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
    }
    // With limit 3 and takes at 0, 0.2 and 0.5 s, a call at 0.9 s is refused; at 1.0 s the take at
    // 0 is forgotten and the call is counted.
    if (times_.size() - first_ >= limit)
        return false;
    times_.push_back(now);
    return true;
}

std::array<Byte, PasswordWidth> TransformedPassword(std::string_view plain)
{
    std::array<Byte, PasswordWidth> field{};
    for (std::size_t i = 0; i < PasswordWidth && i < plain.size(); ++i)
        field[i] = SwapNibbles(static_cast<Byte>(plain[i]));
    return field;
}

std::vector<std::vector<Byte>> MalformedDatagrams()
{
    // Each one is a well-formed discovery reply of a device that is not in the
    // fleet, spoiled in one way, so that a listener that wrongly takes it in
    // shows a "BAD ..." row with a MAC 02-4B-7E-EE-EE-xx.
    const auto spoilt = [](Byte macLast, const char* name) {
        DiscoveryReply reply;
        reply.mac = {0x02, 0x4B, 0x7E, 0xEE, 0xEE, macLast};
        reply.ipAddress = {127, 0, 0, 200};
        reply.netMask = {255, 0, 0, 0};
        reply.deviceName = TextField<DeviceNameWidth>(name);
        reply.version = TextField<VersionWidth>("0.0.0");
        reply.description = TextField<DescriptionWidth>("must not be listed");
        return Bytes(EncodeDiscoveryReply(reply));
    };
    std::vector<std::vector<Byte>> out;

    // Three copies cut to 111, 48 and 10 bytes, each named after its length.
    for (const auto& [macLast, length, name] : {std::tuple{Byte{1}, std::size_t{111}, "BAD truncated 111"},
                                                std::tuple{Byte{2}, std::size_t{48}, "BAD truncated 48"},
                                                std::tuple{Byte{3}, std::size_t{10}, "BAD truncated 10"}}) {
        auto bytes = spoilt(macLast, name);
        bytes.resize(length);
        out.push_back(std::move(bytes));
    }

    auto lowerMagic = spoilt(4, "BAD magic");
    // Only ASCII capitals in the first MagicWidth bytes change, so a reader that matches the magic
    // exactly must reject this one.
    std::transform(lowerMagic.begin(), lowerMagic.begin() + MagicWidth, lowerMagic.begin(),
                   [](Byte b) { return static_cast<Byte>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b); });
    out.push_back(std::move(lowerMagic));

    auto highOpcode = spoilt(5, "BAD byte 8");
    // A nonzero high opcode byte, so the opcode as a whole no longer matches a reply.
    highOpcode[offset::OpcodeHigh] = 0x01;
    out.push_back(std::move(highOpcode));

    auto discoveryOpcode = spoilt(6, "BAD opcode 16");
    // The reply body with a request opcode, which a listener for replies must not take as a reply.
    discoveryOpcode[offset::OpcodeLow] = OpDiscoveryRequest;
    out.push_back(std::move(discoveryOpcode));

    auto configOpcode = spoilt(7, "BAD opcode 90");
    configOpcode[offset::OpcodeLow] = OpConfigRequest;
    out.push_back(std::move(configOpcode));

    // The empty datagram stands in the place of MAC ending 08, which is why no spoilt reply uses
    // 8. That makes nine datagrams in all.
    out.emplace_back();  // empty

    auto oversized = spoilt(9, "BAD 1500 bytes");
    // Zero bytes are appended after the encoded reply up to 1500 bytes.
    oversized.resize(1500, 0);
    out.push_back(std::move(oversized));
    return out;
}

Fleet::Fleet(const Settings& settings, unsigned seed) : settings_(settings), random_(seed)
{
    const int total = settings.TotalDevices();
    devices_.reserve(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        Device d;
        d.number = i + 1;
        // Kinds follow index ranges. With count 3 and burst 2, indices 0 to 2 are Fleet and 3 to 4
        // are Burst; after that come Foreign devices up to CountedDevices, and the rest are Given.
        d.kind = i < settings.count                          ? Device::Kind::Fleet
                 : i < settings.count + settings.burst         ? Device::Kind::Burst
                 : i < settings.CountedDevices()               ? Device::Kind::Foreign
                                                               : Device::Kind::Given;
        d.silent = std::find(settings.silent.begin(), settings.silent.end(), d.number) != settings.silent.end();
        d.mac = MacAt(settings.firstMac, static_cast<std::uint32_t>(i));
        if (d.kind == Device::Kind::Foreign)
            std::copy(ForeignPrefix.begin(), ForeignPrefix.end(), d.mac.begin());
        if (d.kind == Device::Kind::Given) {
            // Given devices take entries of settings.given in order, starting at index
            // CountedDevices.
            const GivenDevice& given = settings.given[static_cast<std::size_t>(i - settings.CountedDevices())];
            d.ipAddress = given.ipAddress;
            d.netMask = given.netMask;
            d.gateway = given.gateway;
        } else {
            d.ipAddress = AddressAt(settings.firstIp, static_cast<std::uint32_t>(i));
            d.netMask = settings.netMask;
            d.gateway = settings.gateway;
        }
        if (settings.sameIp && d.number == 2)
            d.ipAddress = devices_.front().ipAddress;
        d.name = TextField<DeviceNameWidth>(NameFor(settings.namePattern, d.number));
        d.version = TextField<VersionWidth>(settings.version);
        d.description = TextField<DescriptionWidth>(settings.description);
        d.ignoresConfig = std::find(settings.noConfigReply.begin(), settings.noConfigReply.end(), d.number) !=
                          settings.noConfigReply.end();
        d.password = TransformedPassword(settings.password);
        // Per-device passwords override the shared one; when a number appears more than once, the
        // last entry wins.
        for (const auto& [number, password] : settings.devicePasswords)
            if (number == d.number)
                d.password = TransformedPassword(password);
        d.passwordOverflow = 0;
        devices_.push_back(d);
    }
}

Handling Fleet::Handle(const Byte* data, std::size_t length, std::uint32_t requester, std::uint32_t destination,
                        Clock::time_point now)
{
    // A discovery request is tested first, so a datagram that passes both tests is treated as a
    // discovery.
    if (IsDiscoveryRequest(data, length))
        return Discovery(requester, destination, now);
    if (const auto request = DecodeConfigRequest(data, length))
        return Config(*request, requester, destination, now);

    // Anything else still reaches the devices that hear it and counts
    // against their rate: a chip cannot know what a datagram is before it
    // has taken it.
    TakeByHearers(destination, now, nullptr);
    Handling ignored;
    // A datagram that Recognise classes as OtherOpcode but that carries the config-request opcode
    // is reported as a short config request; everything else is reported as not a request.
    if (Recognise(data, length) == MessageKind::OtherOpcode && data[offset::OpcodeLow] == OpConfigRequest)
        ignored.summary = "config request of " + Plural(length, "byte", "bytes") + ", too short -> ignored";
    else
        ignored.summary = Plural(length, "byte", "bytes") + ", not a request -> ignored";
    return ignored;
}

const Device* Fleet::Holder(std::uint32_t address) const
{
    // Devices are stored in numbering order, so the first match is the lowest-numbered holder.
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const Device& d) { return AddressNumber(d.ipAddress) == address; });
    return found == devices_.end() ? nullptr : &*found;
}

bool Fleet::HearsAsBroadcast(const Device& device, std::uint32_t destination) const
{
    if (destination == LimitedBroadcast)
        return true;
    // The broadcast address of the device's own subnet, where the mask
    // leaves room for one.
    const std::uint32_t mask = AddressNumber(device.netMask);
    const std::uint32_t hostPart = ~mask;
    return hostPart >= 3 && (destination & hostPart) == hostPart &&
           (destination & mask) == (AddressNumber(device.ipAddress) & mask);
}

Fleet::Taking Fleet::Take(Device& device, Clock::time_point now)
{
    // The restart check comes first, so a restarting device uses up no rate slots. A default
    // silentUntil lies in the past, so a device starts out taking requests.
    if (now < device.silentUntil)
        return Taking::Restarting;
    if (settings_.maxRate > 0 && !device.taken.Take(now, static_cast<std::size_t>(settings_.maxRate)))
        return Taking::OverRate;
    return Taking::Taken;
}

std::optional<Fleet::Taking> Fleet::TakeByHearers(std::uint32_t destination, Clock::time_point now,
                                                  const Device* named)
{
    // The limited broadcast has no holder; a unicast reaches its holder and also any device for
    // which the address is its subnet's broadcast.
    const Device* holder = destination == LimitedBroadcast ? nullptr : Holder(destination);
    const auto hears = [&](const Device& d) { return &d == holder || HearsAsBroadcast(d, destination); };
    // Without --restart and --max-rate taking changes nothing: only whether
    // the named device hears it counts.
    const bool tracked = settings_.restartMs > 0 || settings_.maxRate > 0;
    if (!tracked) {
        // The delivery test is the same as when tracked, but no device's state changes.
        if (named != nullptr && hears(*named))
            return Taking::Taken;
        return std::nullopt;
    }
    std::optional<Taking> result;
    // Every hearing device is charged, even by a config request naming another MAC. The result
    // stays nullopt when named is null or did not hear.
    for (Device& device : devices_) {
        if (!hears(device))
            continue;
        // A silent device takes nothing, so nothing counts for it.
        const Taking taking = device.silent ? Taking::Taken : Take(device, now);
        if (&device == named)
            result = taking;
    }
    return result;
}

std::chrono::milliseconds Fleet::ReplyDelay(const Device& device)
{
    // Burst devices answer at once. Others wait delayMs plus a jitter drawn uniformly from 0 to
    // jitterMs inclusive, so delay 50 with jitter 20 gives 50 to 70 ms. The draws come from
    // random_, so a given seed repeats its delays.
    if (device.kind == Device::Kind::Burst)
        return std::chrono::milliseconds{0};
    int extra = 0;
    if (settings_.jitterMs > 0)
        extra = std::uniform_int_distribution<int>(0, settings_.jitterMs)(random_);
    return std::chrono::milliseconds{settings_.delayMs + extra};
}

bool Fleet::RepliesByBroadcast(const Device& device, std::uint32_t requester) const
{
    switch (settings_.replyTo) {
    case ReplyTo::Requester:
        return false;
    case ReplyTo::Broadcast:
        return true;
    case ReplyTo::Auto:
        break;
    }
    // The device's own idea of its subnet decides, as its current settings
    // are after the request (a device that was just moved answers from its
    // new address).
    const std::uint32_t mask = AddressNumber(device.netMask);
    return (AddressNumber(device.ipAddress) & mask) != (requester & mask);
}

void Fleet::Add(Handling& handling, const Device& device, std::uint32_t requester, std::vector<Byte> bytes)
{
    // Delay and route are chosen once, so with --duplicate both copies are identical and fall due
    // together.
    const auto delay = ReplyDelay(device);
    const bool broadcast = RepliesByBroadcast(device, requester);
    const std::uint32_t from = AddressNumber(device.ipAddress);
    if (settings_.duplicate)
        handling.replies.push_back({bytes, delay, broadcast, from});
    handling.replies.push_back({std::move(bytes), delay, broadcast, from});
}

Handling Fleet::Discovery(std::uint32_t requester, std::uint32_t destination, Clock::time_point now)
{
    Handling handling;
    std::size_t malformed = 0;
    // Malformed datagrams go first, with no delay and device address 0. They count in the reply
    // total and are cleared along with the rest when the discovery is lost.
    if (settings_.malformed) {
        for (auto& bytes : MalformedDatagrams()) {
            handling.replies.push_back({std::move(bytes), std::chrono::milliseconds{0}});
            ++malformed;
        }
    }
    const bool tracked = settings_.restartMs > 0 || settings_.maxRate > 0;
    const Device* holder = destination == LimitedBroadcast ? nullptr : Holder(destination);
    // Burst devices first and back to back; the others as their delays fall due.
    std::size_t answering = 0;
    std::size_t silent = 0;
    std::size_t restarting = 0;
    std::size_t overRate = 0;
    std::size_t byBroadcast = 0;
    for (const auto kind : {Device::Kind::Burst, Device::Kind::Fleet, Device::Kind::Foreign, Device::Kind::Given}) {
        for (Device& device : devices_) {
            // A silent device is counted before Take and so never charged, as in TakeByHearers.
            if (device.kind != kind || (&device != holder && !HearsAsBroadcast(device, destination)))
                continue;
            if (device.silent) {
                ++silent;
                continue;
            }
            // Untracked, Take is skipped, so rate windows do not grow.
            switch (tracked ? Take(device, now) : Taking::Taken) {
            case Taking::Restarting:
                ++restarting;
                continue;
            case Taking::OverRate:
                ++overRate;
                continue;
            case Taking::Taken:
                break;
            }
            Add(handling, device, requester, Bytes(EncodeDiscoveryReply(ReplyOf(device))));
            ++answering;
            if (handling.replies.back().broadcast)
                ++byBroadcast;
        }
    }
    // The devices took the request; their replies are lost on the way.
    if (discoveriesLost_ < settings_.loseDiscoveries) {
        // The first loseDiscoveries discoveries over the Fleet's life are lost. Any rate or
        // restart effects of taking them remain.
        ++discoveriesLost_;
        handling.replies.clear();
        handling.summary = "discovery -> no replies (lost on purpose, " + std::to_string(discoveriesLost_) + " of " +
                           std::to_string(settings_.loseDiscoveries) + ")";
        return handling;
    }
    // The count includes duplicates and malformed datagrams, so it can exceed the number of
    // answering devices.
    handling.summary = "discovery -> " + Plural(handling.replies.size(), "reply", "replies");
    std::string details = Plural(answering, "device", "devices");
    if (settings_.duplicate)
        details += " twice";
    if (byBroadcast > 0)
        details += ", " + std::to_string(byBroadcast) + " by broadcast";
    if (silent > 0)
        details += ", " + std::to_string(silent) + " silent";
    if (restarting > 0)
        details += ", " + std::to_string(restarting) + " restarting";
    if (overRate > 0)
        details += ", " + std::to_string(overRate) + " over --max-rate";
    if (malformed > 0)
        details += ", " + std::to_string(malformed) + " malformed";
    if (destination != LimitedBroadcast)
        details += ", sent to " + Ipv4Text(destination);
    handling.summary += " (" + details + ")";
    return handling;
}

Handling Fleet::Config(const ConfigRequestFields& request, std::uint32_t requester, std::uint32_t destination,
                       Clock::time_point now)
{
    Handling handling;
    const std::string who = "config for " + MacText(request.mac) + " -> ";
    const auto found =
        std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.mac == request.mac; });
    // Runs before the MAC check, so hearers are charged even when no device has the named MAC.
    const std::optional<Taking> taking =
        TakeByHearers(destination, now, found == devices_.end() ? nullptr : &*found);
    if (found == devices_.end()) {
        handling.summary = who + "ignored (no such device)";
        return handling;
    }
    Device& device = *found;
    if (!taking) {
        // A unicast to an address the device does not hold: another device
        // (or none) got it, and ignores a request for a MAC not its own.
        const Device* holder = Holder(destination);
        handling.summary = who + "ignored (sent to " + Ipv4Text(destination) + ", " +
                           (holder != nullptr ? "which reaches device " + std::to_string(holder->number)
                                              : std::string("which no device holds")) +
                           "; device " + std::to_string(device.number) + " is at " + DottedDecimal(device.ipAddress) +
                           ")";
        return handling;
    }
    // A silent device comes back as Taken from TakeByHearers, so it has to be turned away here.
    if (device.silent) {
        handling.summary = who + "ignored (device " + std::to_string(device.number) + " is silent)";
        return handling;
    }
    // Checked after taking, so such a device still uses up a rate slot for each config request.
    if (device.ignoresConfig) {
        handling.summary = who + "ignored (device " + std::to_string(device.number) + " answers no config request)";
        return handling;
    }
    if (*taking == Taking::Restarting) {
        handling.summary = who + "ignored (device " + std::to_string(device.number) + " is restarting, " +
                           Milliseconds(device.silentUntil - now) + " left)";
        return handling;
    }
    if (*taking == Taking::OverRate) {
        handling.summary = who + "dropped (device " + std::to_string(device.number) + " is over --max-rate " +
                           std::to_string(settings_.maxRate) + ")";
        return handling;
    }
    // The device acts on the request; its reply may then be lost.
    const auto loseReply = [this](Handling& h) {
        if (configRepliesLost_ >= settings_.loseConfigReplies)
            return;
        ++configRepliesLost_;
        h.replies.clear();
        h.summary += " (reply lost on purpose, " + std::to_string(configRepliesLost_) + " of " +
                     std::to_string(settings_.loseConfigReplies) + ")";
    };
    // The transformed 16 bytes are compared; the overflow byte plays no part in the check.
    if (request.password != device.password) {
        Add(handling, device, requester, ConfigAnswer(device.mac, "Password Error"));
        handling.summary = who + "Password Error" + (handling.replies.back().broadcast ? ", by broadcast" : "");
        loseReply(handling);
        return handling;
    }

    // The settings are applied before Add, so the reply's device address and the broadcast
    // decision use the new address and mask.
    device.ipAddress = request.ipAddress;
    device.netMask = request.netMask;
    device.gateway = request.gateway;
    device.description = TextField<DescriptionWidth>(FieldText(request.description));
    // An all-zero new-password field keeps the old password.
    const bool newPassword =
        std::any_of(request.newPassword.begin(), request.newPassword.end(), [](Byte b) { return b != 0; });
    if (newPassword) {
        device.password = request.newPassword;
        device.passwordOverflow = request.newPasswordOverflow;
    }
    Add(handling, device, requester, ConfigAnswer(device.mac, "Setting OK"));
    // Restarting: silent from now until its answer has left and the
    // restart time has passed after it.
    if (settings_.restartMs > 0)
        device.silentUntil = now + handling.replies.back().delay + std::chrono::milliseconds{settings_.restartMs};
    handling.summary = who + "Setting OK (" + DottedDecimal(device.ipAddress) + " mask " +
                       DottedDecimal(device.netMask) + " gateway " + DottedDecimal(device.gateway) +
                       ", description \"" + FieldText(device.description) + "\"" +
                       (newPassword ? ", new password" : "") + ")" +
                       (handling.replies.back().broadcast ? ", by broadcast" : "");
    loseReply(handling);
    return handling;
}

}  // namespace quillon::devsim
