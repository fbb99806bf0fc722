/*
 * Turns the argument list into a CommandLine. Qt's parser first registers every option with its
 * help text. Parse errors, --help and stray positional arguments return before any value is read.
 * Otherwise each value is read and checked in turn, and the first bad one throws Fail; the catch
 * at the end turns that into Action::Fail with the message. Checks that need the number of devices
 * (device numbers, MAC and address counting) come only after --count, --burst, --foreign and every
 * --device are read.
 */
#include "tools/devsim/Settings.h"

#include <cstdint>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "protocol/AddressText.h"
#include "protocol/Subnet.h"

namespace quillon::devsim {

namespace {

// The application description that helpText() prints ahead of the option list when --help is
// given.
const char* const Description = R"(Plays a fleet of Quillon devices on the device side of the UDP protocol.

All devices share one UDP socket bound to 0.0.0.0:62630 (with --bind, on one
interface only). Delivery is that of a switched segment: a broadcast reaches every device, a
unicast only the device that holds its destination address (of devices that
share an address, the lowest-numbered one). Each device answers
  - a discovery request (magic, 00 16) with a 112-byte discovery reply,
  - a config request (00 90, 98 bytes or more) that names its MAC: with
    "Setting OK" after taking the new address, mask, gateway, description
    and (when one is given) new password, when the request carries its
    current password; with "Password Error", changing nothing, otherwise.
    Requests for a MAC outside the fleet, or that reach another device, are
    ignored.
Replies go to port 62631: by default to the request's source address; with
--reply-to broadcast or auto to 255.255.255.255, out of the interface the
request came in on. Each reply leaves from the address of the device it is
about, when that address is one of this namespace's (--source). Nothing is
ever sent except such replies. Later discovery replies report changed values.

Devices are numbered 1 up: first the fleet (--count), then the burst devices
(--burst), then the foreign ones (--foreign), then those given one by one
(--device). MACs count up from --first-mac over all of them; addresses count
up from --first-ip over all but the given ones, which carry their own.
Foreign devices carry the prefix 02-4B-7F. Starting inside 127.0.0.0/8, no
counted address may leave it: a fleet that would is refused.

One line per handled datagram goes to stdout (unless --quiet); the first line,
"quillon-devsim: N devices listening on 0.0.0.0:62630", is printed once bound
(also with --quiet). Control bytes and bytes from 0x80 up in what it prints
are shown as \xNN, a backslash as \\. At most --max-pending delayed replies wait at a time; when
a request would queue more, the oldest are dropped and counted. SIGINT or
SIGTERM end it with exit status 0; pending delayed replies are dropped.
Exit status 1: the port could not be bound (or no interface holds the --bind
address); 2: a bad command line; 3: refused, because an interface other than
loopback is up (and neither --bind nor --allow-network was given).

Run it only in a network namespace of its own, for example:
  unshare -n sh -c 'ip link set lo up; quillon-devsim'
)";

// Thrown by NumberOption and by the checks inside ParseCommandLine's try block, and caught there,
// so it never leaves this file.
struct Fail {
    std::string text;
};

int NumberOption(const QCommandLineParser& parser, const QString& name, int low, int high)
{
    bool ok = false;
    const QString text = parser.value(name);
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        throw Fail{"--" + name.toStdString() + ": expected a whole number from " + std::to_string(low) +
                   " to " + std::to_string(high) + ", got \"" + text.toStdString() + "\""};
    return value;
}

}  // namespace

bool ParseDeviceOption(const std::string& text, const Settings& defaults, GivenDevice& out)
{
    // The mask and gateway start as those of `defaults`, so parts left out keep them; the address
    // is always overwritten, because the loop parses at least one part.
    GivenDevice device{{}, defaults.netMask, defaults.gateway};
    // Part i of the comma-separated text goes into parts[i].
    Ipv4Bytes* const parts[] = {&device.ipAddress, &device.netMask, &device.gateway};
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (i >= 3 || !ParseIpv4Strict(part, *parts[i]))
            return false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // `out` is written only on success; on failure the caller's GivenDevice is left as it was.
    out = device;
    return true;
}

CommandLine ParseCommandLine(const QStringList& arguments)
{
    const Settings defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    // A single dash before a word reads it as a long option, so "-count 4" means the same as
    // "--count 4".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"}, "Show this text and exit.");
    parser.addOption(help);

    // valueOption registers an option that takes a value, shown as valueName in the help;
    // flagOption registers one that takes none.
    const auto valueOption = [&parser](const char* name, const char* valueName, const QString& text) {
        parser.addOption(QCommandLineOption(name, text, valueName));
    };
    const auto flagOption = [&parser](const char* name, const QString& text) {
        parser.addOption(QCommandLineOption(name, text));
    };
    valueOption("count", "N", "Number of devices in the fleet (default 8).");
    valueOption("first-mac", "MAC",
                "MAC of device 1, as 02-4B-7E-00-00-01 or with ':' (default 02-4B-7E-00-00-01). "
                "Each further device counts up by one; the first three bytes must not change.");
    valueOption("first-ip", "ADDRESS",
                "IPv4 address of device 1 (default 127.0.1.1); each further device counts up by one.");
    valueOption("mask", "ADDRESS", "Network mask of every device (default 255.0.0.0).");
    valueOption("gateway", "ADDRESS", "Default gateway of every device (default 127.0.0.254).");
    valueOption("name", "PATTERN",
                "Device name; every %1 becomes the device number (default \"SIM-%1\"). "
                "Cut to 32 bytes; exactly 32 leave no terminating zero.");
    valueOption("version", "TEXT", "Version text of every device, cut to 16 bytes (default \"1.0.3\").");
    valueOption("description", "TEXT",
                "Description of every device, cut to 32 bytes (default \"Simulated device\").");
    valueOption("password", "TEXT",
                "Password of every device (default \"admin\"). Requests carry 16 bytes of it, so only "
                "the first 16 bytes are ever checked.");
    valueOption("delay", "MS", "Every reply waits this many milliseconds (default 0).");
    valueOption("jitter", "MS",
                "Plus a random 0..MS milliseconds, drawn anew for every reply (default 0).");
    valueOption("burst", "N",
                "N more devices, after the fleet, that answer at once, back to back, "
                "ignoring --delay and --jitter (default 0).");
    valueOption("foreign", "N",
                "N more devices, after the burst, whose MACs begin 02-4B-7F; they answer like the "
                "others (default 0).");
    flagOption("duplicate", "Send every reply, discovery and config, twice in a row.");
    flagOption("malformed",
               "With each discovery also send, at once, to the same address and port 62631: replies "
               "cut to 111, 48 and 10 bytes, one with the magic in lower case, one with byte 8 = 01, "
               "one with the discovery request opcode 00 16 and one with the config request opcode "
               "00 90, an empty datagram and a 1500-byte one. Those long enough carry a MAC "
               "02-4B-7E-EE-EE-xx, outside the fleet, and a name starting \"BAD\".");
    valueOption("device", "ADDRESS[,MASK[,GATEWAY]]",
                "One more device, after all others, with this address (and mask and gateway; by default "
                "those of --mask and --gateway), for instance one still on its factory address outside "
                "the segment's subnet. May be given more than once; the same address twice makes two "
                "devices that share it.");
    valueOption("reply-to", "MODE",
                "Where replies go: \"requester\" (default) to the request's source address; "
                "\"broadcast\" to 255.255.255.255, out of the interface the request came in on; "
                "\"auto\" per device: to the requester when its address is on the device's own "
                "subnet (device address and mask), otherwise broadcast, as a device does that has "
                "no route back.");
    valueOption("bind", "ADDRESS",
                "Serve one segment only: listen on the interface that holds ADDRESS (0.0.0.0:62630 "
                "bound to that interface), so that requests arriving on other interfaces are never "
                "seen and every reply leaves by it.");
    flagOption("allow-network",
               "Start even though an interface other than loopback is up. Without it (or --bind) the "
               "simulator refuses: on a real network it would answer other people's discovery broadcasts "
               "with fake devices.");
    valueOption("source", "MODE",
                "Which address replies leave from: \"device\" (default) the address of the device the "
                "reply is about, where this namespace holds it (otherwise, and said once, as with "
                "\"fixed\"); \"fixed\" the address the system picks for the socket, whatever the device's "
                "address.");
    valueOption("max-pending", "N",
                "At most N delayed replies wait for their time (default " + QString::number(DefaultMaxPending) +
                    "); when more are queued, the oldest are dropped and counted.");
    valueOption("restart", "MS",
                "After answering \"Setting OK\" a device is silent for MS milliseconds: it ignores discovery "
                "and config requests, as a device that restarts its network after a change (default 0).");
    valueOption("max-rate", "N",
                "A device takes at most N requests in any one second and drops the rest, as a small network "
                "chip in a broadcast storm. Every request a device hears counts: each broadcast reaches every "
                "device, also a config request for another MAC (default: no limit; 1 to " +
                    QString::number(MaxMaxRate) + ").");
    valueOption("silent", "N", "Device N never answers anything; may be given more than once.");
    flagOption("same-ip", "Device 2 takes the address of device 1.");
    valueOption("lose-discoveries", "N",
                "The first N discovery requests get no replies at all, as if every reply were lost on the way "
                "(default 0).");
    valueOption("no-config-reply", "N",
                "Device N answers discovery requests but ignores config requests; may be given more than once.");
    valueOption("lose-config-replies", "N",
                "The first N config replies are lost on the way: the device acts on the request (takes the "
                "settings, or refuses a wrong password) but its reply is never sent (default 0).");
    valueOption("device-password", "N=TEXT",
                "Device N has the password TEXT instead of --password; may be given more than once.");
    flagOption("quiet", "Print only the listening line and errors.");

    CommandLine result;
    // Unknown options or options missing their value end here with the parser's own message; the
    // settings stay at their defaults.
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::Fail;
        result.text = parser.errorText().toStdString();
        return result;
    }
    // Help wins over positional arguments and over bad values, since no value has been checked
    // yet.
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::ShowHelp;
        result.text = parser.helpText().toStdString();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.action = CommandLine::Action::Fail;
        result.text = "unexpected argument \"" + parser.positionalArguments().first().toStdString() + "\"";
        return result;
    }

    try {
        Settings& s = result.settings;
        // Each number replaces its default only when given. Each of count, burst and foreign may
        // be up to MaxDevices on its own; their sum is checked after the --device values are read.
        if (parser.isSet("count"))
            s.count = NumberOption(parser, "count", 0, MaxDevices);
        if (parser.isSet("burst"))
            s.burst = NumberOption(parser, "burst", 0, MaxDevices);
        if (parser.isSet("foreign"))
            s.foreign = NumberOption(parser, "foreign", 0, MaxDevices);
        // Delay and jitter are capped at 3600000 ms.
        if (parser.isSet("delay"))
            s.delayMs = NumberOption(parser, "delay", 0, 3600000);
        if (parser.isSet("jitter"))
            s.jitterMs = NumberOption(parser, "jitter", 0, 3600000);
        // Leaves `out` untouched when the option is absent, and throws when it is present but not
        // an address.
        const auto address = [&parser](const char* name, Ipv4Bytes& out) {
            if (parser.isSet(name) && !ParseIpv4Strict(parser.value(name).toStdString(), out))
                throw Fail{std::string("--") + name + ": not an IPv4 address: \"" +
                           parser.value(name).toStdString() + "\""};
        };
        address("first-ip", s.firstIp);
        address("mask", s.netMask);
        address("gateway", s.gateway);
        // Parsed against `s`, whose mask and gateway were just set from --mask and --gateway, so
        // those serve as the defaults of every --device whatever the order of the arguments.
        for (const QString& value : parser.values("device")) {
            GivenDevice device;
            if (!ParseDeviceOption(value.toStdString(), s, device))
                throw Fail{"--device: expected ADDRESS[,MASK[,GATEWAY]] such as 203.0.113.50,255.255.255.0, got \"" +
                           value.toStdString() + "\""};
            s.given.push_back(device);
        }
        // --count 100000 with --burst 1 gives 100001 devices and is refused even though each value
        // was in range.
        if (s.TotalDevices() > MaxDevices)
            throw Fail{"--count, --burst, --foreign and --device together exceed " + std::to_string(MaxDevices) +
                       " devices"};

        if (parser.isSet("reply-to")) {
            const QString mode = parser.value("reply-to");
            // The mode names are matched exactly, case and all.
            if (mode == "requester")
                s.replyTo = ReplyTo::Requester;
            else if (mode == "broadcast")
                s.replyTo = ReplyTo::Broadcast;
            else if (mode == "auto")
                s.replyTo = ReplyTo::Auto;
            else
                throw Fail{"--reply-to: expected requester, broadcast or auto, got \"" + mode.toStdString() + "\""};
        }
        // The lower bound of 1 means the queue always has room for at least one delayed reply.
        if (parser.isSet("max-pending"))
            s.maxPending = NumberOption(parser, "max-pending", 1, MaxMaxPending);
        if (parser.isSet("source")) {
            const QString mode = parser.value("source");
            if (mode == "device")
                s.source = ReplySource::Device;
            else if (mode == "fixed")
                s.source = ReplySource::Fixed;
            else
                throw Fail{"--source: expected device or fixed, got \"" + mode.toStdString() + "\""};
        }
        s.allowNetwork = parser.isSet("allow-network");
        if (parser.isSet("bind")) {
            Ipv4Bytes bound{};
            const std::string text = parser.value("bind").toStdString();
            if (!ParseIpv4Strict(text, bound) || AddressNumber(bound) == 0 || AddressNumber(bound) == 0xFFFFFFFFu)
                throw Fail{"--bind: expected the IPv4 address of one of this namespace's interfaces, got \"" +
                           text + "\""};
            s.bindAddress = DottedDecimal(bound);
        }
        if (parser.isSet("first-mac") && !ParseMacStrict(parser.value("first-mac").toStdString(), s.firstMac))
            throw Fail{"--first-mac: not a MAC such as 02-4B-7E-00-00-01: \"" +
                       parser.value("first-mac").toStdString() + "\""};

        // Texts go out byte for byte; take the arguments' own bytes.
        const auto text = [&parser](const char* name, std::string& out) {
            // Takes the argument's bytes in the local 8-bit encoding; no length limit is applied
            // here.
            if (parser.isSet(name))
                out = parser.value(name).toLocal8Bit().toStdString();
        };
        text("name", s.namePattern);
        text("version", s.version);
        text("description", s.description);
        text("password", s.password);

        s.duplicate = parser.isSet("duplicate");
        s.malformed = parser.isSet("malformed");
        s.sameIp = parser.isSet("same-ip");
        s.quiet = parser.isSet("quiet");
        // Taken after every source of devices is read, so the device numbers below are checked
        // against the whole fleet, given devices included.
        const int total = s.TotalDevices();
        // The same number given twice is stored twice.
        for (const QString& value : parser.values("silent")) {
            bool ok = false;
            const int n = value.trimmed().toInt(&ok);
            if (!ok || n < 1 || n > total)
                throw Fail{"--silent: expected a device number from 1 to " + std::to_string(total) + ", got \"" +
                           value.toStdString() + "\""};
            s.silent.push_back(n);
        }
        if (parser.isSet("lose-discoveries"))
            s.loseDiscoveries = NumberOption(parser, "lose-discoveries", 0, 1000000);
        if (parser.isSet("restart"))
            s.restartMs = NumberOption(parser, "restart", 0, 3600000);
        if (parser.isSet("max-rate"))
            s.maxRate = NumberOption(parser, "max-rate", 1, MaxMaxRate);
        if (parser.isSet("lose-config-replies"))
            s.loseConfigReplies = NumberOption(parser, "lose-config-replies", 0, 1000000);
        for (const QString& value : parser.values("no-config-reply")) {
            bool ok = false;
            const int n = value.trimmed().toInt(&ok);
            if (!ok || n < 1 || n > total)
                throw Fail{"--no-config-reply: expected a device number from 1 to " + std::to_string(total) +
                           ", got \"" + value.toStdString() + "\""};
            s.noConfigReply.push_back(n);
        }
        for (const QString& value : parser.values("device-password")) {
            // The '=' must follow at least one character: "=x" and "3" without '=' leave n at 0
            // and ok false, so both fail. Everything after the first '=' is the password, even
            // more '=' signs or nothing: "2=a=b" gives device 2 the password "a=b", and "2=" gives
            // it an empty one.
            const qsizetype equals = value.indexOf('=');
            bool ok = false;
            const int n = equals > 0 ? value.left(equals).trimmed().toInt(&ok) : 0;
            if (!ok || n < 1 || n > total)
                throw Fail{"--device-password: expected N=TEXT with a device number from 1 to " +
                           std::to_string(total) + ", got \"" + value.toStdString() + "\""};
            s.devicePasswords.emplace_back(n, value.mid(equals + 1).toLocal8Bit().toStdString());
        }
        // Device 2 must exist for it to take device 1's address.
        if (s.sameIp && total < 2)
            throw Fail{"--same-ip needs at least two devices"};

        // Counting must not carry into the MAC prefix ...
        if (total > 0) {
            // The last three MAC bytes form a 24-bit number. From ...-FF-FF-FE with 3 devices,
            // 0xFFFFFE + 2 = 0x1000000 exceeds 0xFFFFFF and is refused; with 2 devices it fits.
            const std::uint32_t low = (std::uint32_t{s.firstMac[3]} << 16) | (std::uint32_t{s.firstMac[4]} << 8) |
                                      s.firstMac[5];
            if (low + static_cast<std::uint32_t>(total - 1) > 0xFFFFFF)
                throw Fail{"--first-mac: counting " + std::to_string(total) + " devices up from " +
                           MacText(s.firstMac) + " would change the first three bytes"};
        }
        // ... nor wrap the counted addresses, nor leave the loopback range
        // they start in. Given devices carry their own addresses.
        if (const int counted = s.CountedDevices(); counted > 0) {
            const std::uint64_t first = AddressNumber(s.firstIp);
            const std::uint64_t last = first + static_cast<std::uint64_t>(counted - 1);
            if (last > 0xFFFFFFFFu)
                throw Fail{"--first-ip: counting " + std::to_string(counted) + " devices up from " +
                           DottedDecimal(s.firstIp) + " runs past 255.255.255.255"};
            if ((first >> 24) == 127 && (last >> 24) != 127)
                throw Fail{"counting " + std::to_string(counted) + " devices up from " + DottedDecimal(s.firstIp) +
                           " would leave 127.0.0.0/8; use fewer devices or give --first-ip outside it"};
        }
    } catch (const Fail& fail) {
        // The settings keep whatever was filled in before the failing check; Action::Fail tells
        // the caller not to use them.
        result.action = CommandLine::Action::Fail;
        result.text = fail.text;
    }
    return result;
}

}  // namespace quillon::devsim
