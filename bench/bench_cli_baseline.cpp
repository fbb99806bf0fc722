// bench_cli_baseline: the least a program can do for what bench_cli asks of
// quillon-cli, in plain C++ on POSIX sockets: the baseline of its ratios.
//
//   bench_cli_baseline discover N
//       binds the reply port, broadcasts one discovery request from
//       127.0.0.1, receives until N distinct devices have answered and
//       writes them to standard output as a JSON array (printf, the same
//       nine fields, texts escaped for JSON).
//   bench_cli_baseline config N P
//       discovers N devices as above (no output), then sends each one a
//       config request that keeps its values (password "admin"), at most P
//       in flight, waiting for each reply; no retries, no verification.
//
// Prints on standard error, as quillon-cli does with QUILLON_CLI_TIMING:
//   timing: last_reply_ns=<t> output_done_ns=<t>              (discover)
//   timing: first_request_ns=<t> run_done_ns=<t> answered=<n>  (config)
// (CLOCK_REALTIME; last_reply_ns is the kernel's receive time of the reply
// that completed the set). Refuses to run outside a loopback-only network
// namespace.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "bench/BenchCommon.h"
#include "protocol/Wire.h"

using namespace quillon;
using namespace quillon::bench;

namespace {

// Uses CLOCK_REALTIME, the clock of the SO_TIMESTAMPNS receive stamps, so output_done_ns minus
// last_reply_ns is a real interval.
std::int64_t RealtimeNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Prints the step that failed with errno's text, then exits with code 1.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "bench_cli_baseline: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Packs the MAC bytes, first byte highest, into one integer used as a hash key. For example,
// 02-4B-7E-00-01-2C becomes 0x024B7E00012C.
std::uint64_t Key(const MacBytes& mac)
{
    std::uint64_t key = 0;
    for (Byte b : mac)
        key = (key << 8) | b;
    return key;
}

int Listen()
{
    // Requests a 32 MiB receive buffer (32 << 20) so that a burst of replies can queue, and
    // ignores the result. SO_TIMESTAMPNS makes recvmsg hand back each datagram's kernel receive
    // time.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int size = 32 << 20, on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Binds to every local address on ReplyPort. A bind failure ends the program.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(ReplyPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        Fail("bind 62631");
    return fd;
}

int Sender()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        Fail("bind 127.0.0.1");
    return fd;
}

// Takes host in host byte order, e.g. 0xFFFFFFFF for broadcast, and always sends to DevicePort. A
// send error ends the program.
void SendTo(int fd, const Byte* data, std::size_t size, std::uint32_t host)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(DevicePort);
    to.sin_addr.s_addr = htonl(host);
    if (::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        Fail("sendto");
}

// One datagram with its kernel receive time; false after `timeoutMs` of quiet.
bool Receive(int fd, std::vector<Byte>& buffer, std::size_t& length, std::int64_t& stamp, int timeoutMs)
{
    // Polls first, so that a quiet socket returns false after timeoutMs instead of blocking in
    // recvmsg.
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, timeoutMs) <= 0)
        return false;
    iovec data{buffer.data(), buffer.size()};
    // The control buffer has room for one timespec message. If no timestamp arrives, stamp stays
    // 0.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, 0);
    if (n < 0)
        Fail("recvmsg");
    length = std::size_t(n);
    stamp = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            stamp = std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
    }
    return true;
}

struct Found {
    std::vector<DiscoveryReply> devices;  // in the order first heard
    std::int64_t lastStamp = 0;
};

// Broadcasts one discovery request, then collects replies until count distinct devices are known
// or 5 s pass without any datagram. Undecodable replies, MACs outside 02-4B-7E (the prefix in
// bench_cli's plan) and repeated MACs are ignored. lastStamp is the receive time of the reply that
// added the newest device. A count of 0 or less sends but waits for nothing.
Found Discover(int listener, int sender, long count)
{
    const auto request = BuildDiscoveryRequest();
    SendTo(sender, request.data(), request.size(), 0xFFFFFFFFu);
    Found found;
    std::unordered_map<std::uint64_t, std::size_t> seen;
    std::vector<Byte> buffer(2048);
    std::size_t length = 0;
    std::int64_t stamp = 0;
    while (long(found.devices.size()) < count && Receive(listener, buffer, length, stamp, 5000)) {
        const auto reply = DecodeDiscoveryReply(buffer.data(), length);
        if (!reply || reply->mac[0] != 0x02 || reply->mac[1] != 0x4B || reply->mac[2] != 0x7E)
            continue;
        if (seen.emplace(Key(reply->mac), found.devices.size()).second) {
            found.devices.push_back(*reply);
            found.lastStamp = stamp;
        }
    }
    return found;
}

void JsonText(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c < 0x80) {
            out += char(c);
        } else {  // Latin-1 to UTF-8
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    out += '"';
}

}  // namespace

int main(int argc, char** argv)
{
    RequireLoopbackOnly("bench_cli_baseline");
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_cli_baseline discover N | config N P\n");
        return 2;
    }
    const std::string mode = argv[1];
    // strtol gives 0 for a non-numeric N, which makes discovery stop at once.
    const long count = std::strtol(argv[2], nullptr, 10);
    const int listener = Listen();
    const int sender = Sender();
    // Both modes discover first. Config mode sends only to the devices found here.
    const Found found = Discover(listener, sender, count);

    if (mode == "discover") {
        std::string out = "[\n";
        for (std::size_t i = 0; i < found.devices.size(); ++i) {
            const DiscoveryReply& d = found.devices[i];
            // Every element but the first is preceded by a comma.
            out += i == 0 ? "  {" : ",\n  {";
            out += "\"mac\": ";
            JsonText(out, MacText(d.mac));
            out += ", \"name\": ";
            JsonText(out, FieldText(d.deviceName));
            out += ", \"version\": ";
            JsonText(out, FieldText(d.version));
            out += ", \"ip\": \"" + DottedDecimal(d.ipAddress) + "\", \"mask\": \"" + DottedDecimal(d.netMask) +
                   "\", \"gateway\": \"" + DottedDecimal(d.gateway) + "\", \"description\": ";
            JsonText(out, FieldText(d.description));
            out += ", \"heard_on\": [\"127.0.0.1\"], \"source\": \"127.0.0.1\"}";
        }
        out += "\n]\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        // output_done_ns is taken after the flush, so it covers writing the whole array.
        std::fprintf(stderr, "timing: last_reply_ns=%lld output_done_ns=%lld devices=%zu\n",
                     static_cast<long long>(found.lastStamp), static_cast<long long>(RealtimeNs()),
                     found.devices.size());
        // Exits with 1 when fewer than N devices answered, even though the list is printed.
        return long(found.devices.size()) == count ? 0 : 1;
    }

    if (mode != "config" || argc < 4) {
        std::fprintf(stderr, "usage: bench_cli_baseline discover N | config N P\n");
        return 2;
    }
    // A parallelism of 0 or less sends nothing, so the loop ends at once with answered 0.
    const long parallel = std::strtol(argv[3], nullptr, 10);
    // Holds the MAC keys still waiting for a config reply. Only the keys matter, and the mapped
    // value is unused.
    std::unordered_map<std::uint64_t, int> open;
    std::size_t next = 0;
    long answered = 0;
    std::vector<Byte> buffer(2048);
    // first is taken before the first request is built, so request building counts in the sending
    // phase.
    const std::int64_t first = RealtimeNs();
    const auto sendNext = [&]() {
        const DiscoveryReply& d = found.devices[next++];
        ConfigRequest request;
        request.SetMac(d.mac);
        request.SetIpAddress(d.ipAddress);
        request.SetNetMask(d.netMask);
        request.SetGateway(d.gateway);
        request.SetDescription(FieldText(d.description));
        request.SetPassword("admin");
        const std::uint32_t host = (std::uint32_t(d.ipAddress[0]) << 24) | (std::uint32_t(d.ipAddress[1]) << 16) |
                                   (std::uint32_t(d.ipAddress[2]) << 8) | d.ipAddress[3];
        SendTo(sender, request.Bytes().data(), request.Bytes().size(), host);
        // The request repeats the device's own values, so its address does not change and later
        // requests still reach it.
        open[Key(d.mac)] = 1;
    };
    while (next < found.devices.size() && long(open.size()) < parallel)
        sendNext();
    std::size_t length = 0;
    std::int64_t stamp = 0;
    // Each reply that matches an open MAC frees a slot, which is refilled at once to keep up to P
    // requests in flight. Undecodable or unexpected replies are skipped, and 5 s of quiet ends the
    // loop with devices still open.
    while (!open.empty() && Receive(listener, buffer, length, stamp, 5000)) {
        const auto reply = DecodeConfigReply(buffer.data(), length);
        if (!reply || open.erase(Key(reply->mac)) == 0)
            continue;
        ++answered;
        while (next < found.devices.size() && long(open.size()) < parallel)
            sendNext();
    }
    std::fprintf(stderr, "timing: first_request_ns=%lld run_done_ns=%lld answered=%ld\n",
                 static_cast<long long>(first), static_cast<long long>(RealtimeNs()), answered);
    // Success needs one reply per requested device. Fewer devices discovered than N also gives
    // exit code 1.
    return answered == count ? 0 : 1;
}
