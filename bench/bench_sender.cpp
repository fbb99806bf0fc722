// bench_sender: sends datagrams to the reply port as fast as it can, from a
// process of its own, and reports when it sent the first and the last one.
//
//   bench_sender replies N [--first K]
//       N distinct discovery replies of listable devices: device i (from K,
//       default 1) has MAC 02-4B-7E-hh-mm-ll with i in the last three bytes.
//   bench_sender flood N [--valid-every K] [--seed S]
//       N foreign or malformed datagrams, and after every K of them (default
//       0: never) one discovery reply of a listable device, numbered from 1.
//   common options: --to ADDRESS (127.0.0.1), --port P (62631),
//                   --batch B (datagrams per system call, 64),
//                   --source claimed|ADDRESS: each discovery reply leaves from
//                   the address it names, as a device's would (claimed, the
//                   default; every 127.x address is local on loopback), or
//                   everything from ADDRESS (the program then marks every
//                   row: the answers come from another address than they
//                   name). The foreign and malformed datagrams of a flood
//                   leave from 127.0.0.1.
//                   --rate R (datagrams per second, as a link of a given
//                   speed carries them; 0, the default: as fast as it can)
//   --answer: plays the fleet instead: waits on the device port (62630) for
//             discovery requests and answers each one with the datagrams
//             above, to the requester's address (port --port), until it is
//             ended by a signal. Prints "ready" once bound and one result
//             line per request answered.
//
// Prints one line when done (with --answer, one per round):
//   sent=<all> valid=<listable replies> first_ns=<t> last_ns=<t> errors=<n>
// with CLOCK_MONOTONIC times taken just before the first and just after the
// last send call. Refuses to run outside a loopback-only network namespace.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <csignal>
#include <random>
#include <sys/prctl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchCommon.h"
#include "protocol/Wire.h"

using namespace quillon;
using namespace quillon::bench;

namespace {

struct Options {
    std::string mode;
    long count = 0;
    long first = 1;
    long validEvery = 0;
    unsigned seed = 1;
    std::string to = "127.0.0.1";
    int port = ReplyPort;
    unsigned batch = 64;
    std::string source = "claimed";
    double rate = 0;
    bool answer = false;
};

[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr, "bench_sender: %s\nusage: bench_sender replies|flood N [--first K] [--valid-every K] "
                         "[--seed S] [--to ADDRESS] [--port P] [--batch B] [--source claimed|ADDRESS]\n", why);
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    if (argc < 3)
        Usage("missing arguments");
    Options o;
    o.mode = argv[1];
    if (o.mode != "replies" && o.mode != "flood")
        Usage("unknown mode");
    o.count = std::strtol(argv[2], nullptr, 10);
    if (o.count < 0 || o.count > 100000000)
        Usage("bad count");
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--answer") {
            o.answer = true;
            continue;
        }
        if (i + 1 >= argc)
            Usage("option without value");
        const char* v = argv[++i];
        if (a == "--first")
            o.first = std::strtol(v, nullptr, 10);
        else if (a == "--valid-every")
            o.validEvery = std::strtol(v, nullptr, 10);
        else if (a == "--seed")
            o.seed = unsigned(std::strtoul(v, nullptr, 10));
        else if (a == "--to")
            o.to = v;
        else if (a == "--port")
            o.port = int(std::strtol(v, nullptr, 10));
        else if (a == "--batch")
            o.batch = unsigned(std::strtoul(v, nullptr, 10));
        else if (a == "--source")
            o.source = v;
        else if (a == "--rate")
            o.rate = std::strtod(v, nullptr);
        else
            Usage("unknown option");
    }
    if (o.batch == 0 || o.batch > 1024)
        Usage("bad batch");
    if (!(o.rate >= 0))
        Usage("bad rate");
    return o;
}

// The discovery reply of listable device i.
std::vector<Byte> ValidReply(long i)
{
    DiscoveryReply r;
    r.mac = {0x02, 0x4B, 0x7E, Byte(i >> 16), Byte(i >> 8), Byte(i)};
    r.ipAddress = {127, Byte(1 + (i >> 16)), Byte(i >> 8), Byte(i)};
    r.netMask = {255, 0, 0, 0};
    r.gateway = {127, 0, 0, 254};
    r.deviceName = TextField<DeviceNameWidth>("BENCH-" + std::to_string(i));
    r.version = TextField<VersionWidth>("1.0.3");
    r.description = TextField<DescriptionWidth>("Benchmark device");
    const auto bytes = EncodeDiscoveryReply(r);
    return {bytes.begin(), bytes.end()};
}

// A pool of datagrams that the program must ignore: every way a datagram
// can fail the recognition rule or the listing rules, and noise.
std::vector<std::vector<Byte>> ForeignPool(unsigned seed)
{
    std::mt19937 random(seed);
    auto byte = [&random] { return Byte(random() & 0xFF); };
    std::vector<std::vector<Byte>> pool;
    for (int k = 0; k < 4096; ++k) {
        const long device = 1 + (k % 50000);
        std::vector<Byte> d = ValidReply(device);
        switch (k % 10) {
        case 0:  // noise of any length up to the largest handed on
            d.resize(1 + random() % MaxDatagramSize);
            for (Byte& b : d)
                b = byte();
            break;
        case 1:  // a foreign vendor prefix
            d[offset::Mac + 2] = 0x7F;
            break;
        case 2:  // the magic in lower case
            d[offset::Magic] = 't';
            break;
        case 3:  // byte 8 not zero
            d[offset::OpcodeHigh] = 0x01;
            break;
        case 4:  // a discovery request
            d.resize(DiscoveryRequestSize);
            d[offset::OpcodeLow] = OpDiscoveryRequest;
            break;
        case 5:  // a config request
            d.resize(ConfigRequestSize);
            d[offset::OpcodeLow] = OpConfigRequest;
            break;
        case 6:  // a reply cut short
            d.resize(PacketHeaderSize + random() % (DiscoveryReplySize - PacketHeaderSize));
            break;
        case 7:  // longer than the listener takes
            d.resize(MaxDatagramSize + 1 + random() % 400);
            break;
        case 8:  // empty
            d.clear();
            break;
        case 9:  // an unknown opcode
            d[offset::OpcodeLow] = byte() | 0x01;
            break;
        }
        pool.push_back(std::move(d));
    }
    return pool;
}

// Sends the datagrams in `order`, paced to `o.rate` per second when set, and
// prints the result line. Discovery replies (those in `valid`) leave from the
// address they name when `fromClaimed`.
void SendAll(int fd, sockaddr_in to, const Options& o, const std::vector<const std::vector<Byte>*>& order,
             const std::vector<std::vector<Byte>>& valid, bool fromClaimed)
{
    std::vector<mmsghdr> messages(o.batch);
    std::vector<iovec> iov(o.batch);
    // Per datagram, the source address (IP_PKTINFO): a discovery reply's
    // claimed address.
    union Control {
        char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
        cmsghdr align;
    };
    std::vector<Control> control(o.batch);
    long errors = 0;
    std::size_t next = 0;
    const std::int64_t first = MonotonicNs();
    while (next < order.size()) {
        std::size_t room = std::min<std::size_t>(o.batch, order.size() - next);
        if (o.rate > 0) {
            // Datagram k is due at first + k / rate: send what is due, and
            // sleep until the next one falls due.
            const double elapsed = double(MonotonicNs() - first) / 1e9;
            const auto due = std::size_t(elapsed * o.rate) + 1;
            if (due <= next) {
                const std::int64_t at = first + std::int64_t(double(next) / o.rate * 1e9);
                timespec t{time_t(at / 1000000000), long(at % 1000000000)};
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
                continue;
            }
            room = std::min(room, due - next);
        }
        const unsigned n = unsigned(room);
        for (unsigned i = 0; i < n; ++i) {
            const auto* d = order[next + i];
            iov[i] = {const_cast<Byte*>(d->data()), d->size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            const bool isValid = !valid.empty() && d >= &valid.front() && d <= &valid.back();
            if (fromClaimed && isValid) {
                control[i] = {};
                messages[i].msg_hdr.msg_control = control[i].bytes;
                messages[i].msg_hdr.msg_controllen = sizeof control[i].bytes;
                cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                std::memcpy(&info.ipi_spec_dst.s_addr, d->data() + offset::IpAddress, 4);  // network order
                std::memcpy(CMSG_DATA(c), &info, sizeof info);
            }
        }
        const int sent = ::sendmmsg(fd, messages.data(), n, 0);
        if (sent <= 0) {
            if (errno != EINTR && errno != ENOBUFS && errno != EAGAIN) {
                // The datagram at the head could not go; count it and move on.
                ++errors;
                ++next;
            }
            continue;
        }
        next += std::size_t(sent);
    }
    const std::int64_t last = MonotonicNs();
    std::printf("sent=%zu valid=%zu first_ns=%lld last_ns=%lld errors=%ld\n", order.size() - std::size_t(errors),
                valid.size(), static_cast<long long>(first), static_cast<long long>(last), errors);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    RequireLoopbackOnly("bench_sender");
    ::prctl(PR_SET_TIMERSLACK, 1UL);  // wake up on time when pacing

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("bench_sender: socket");
        return 1;
    }
    const bool fromClaimed = o.source == "claimed";
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fromClaimed && ::inet_pton(AF_INET, o.source.c_str(), &from.sin_addr) != 1)
        Usage("bad --source address");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        std::perror("bench_sender: bind");
        return 1;
    }
    int sendBuffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(o.port));
    if (::inet_pton(AF_INET, o.to.c_str(), &to.sin_addr) != 1)
        Usage("bad --to address");

    // Everything is built before the clock starts.
    std::vector<std::vector<Byte>> valid;
    std::vector<std::vector<Byte>> pool;
    std::vector<const std::vector<Byte>*> order;
    if (o.mode == "replies") {
        for (long i = 0; i < o.count; ++i)
            valid.push_back(ValidReply(o.first + i));
        for (const auto& d : valid)
            order.push_back(&d);
    } else {
        pool = ForeignPool(o.seed);
        const long validCount = o.validEvery > 0 ? o.count / o.validEvery : 0;
        for (long i = 0; i < validCount; ++i)
            valid.push_back(ValidReply(o.first + i));
        order.reserve(std::size_t(o.count + validCount));
        long v = 0;
        for (long i = 0; i < o.count; ++i) {
            order.push_back(&pool[std::size_t(i) % pool.size()]);
            if (o.validEvery > 0 && (i + 1) % o.validEvery == 0 && v < validCount)
                order.push_back(&valid[std::size_t(v++)]);
        }
    }

    if (!o.answer) {
        SendAll(fd, to, o, order, valid, fromClaimed);
        ::close(fd);
        return 0;
    }

    // The fleet: answer every discovery request until ended.
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::signal(SIGINT, [](int) { std::_Exit(0); });
    const int device = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(device, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in port{};
    port.sin_family = AF_INET;
    port.sin_port = htons(DevicePort);
    if (device < 0 || ::bind(device, reinterpret_cast<sockaddr*>(&port), sizeof port) != 0) {
        std::perror("bench_sender: bind the device port");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        Byte request[2048];
        sockaddr_in requester{};
        socklen_t size = sizeof requester;
        const ssize_t n = ::recvfrom(device, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&requester), &size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("bench_sender: recvfrom");
            return 1;
        }
        if (Recognise(request, std::size_t(n)) != MessageKind::OtherOpcode || n < 16 ||
            request[offset::OpcodeLow] != OpDiscoveryRequest)
            continue;
        to.sin_addr = requester.sin_addr;
        SendAll(fd, to, o, order, valid, fromClaimed);
    }
}

