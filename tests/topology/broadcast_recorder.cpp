// A passive host for the factory-fleet tests: takes every datagram that
// reaches its namespace on the device port (62630) and the reply port
// (62631) and writes one line for each to standard output, flushed at once:
//
//     PORT SOURCE_ADDRESS DESTINATION_ADDRESS HEX_BYTES
//
// DESTINATION_ADDRESS is the IP header's (IP_PKTINFO): on a switched
// segment a host that is not addressed hears broadcasts only, so that is
// what it records. It sends nothing. The first line, "recording", comes once
// both ports are bound; SIGTERM or SIGINT end it with status 0. Datagrams
// are read up to 2048 bytes (longer ones are cut, and say so with a "+").
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned short Ports[] = {62630, 62631};
constexpr std::size_t MaxBytes = 2048;

volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

int Open(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Record(int fd, unsigned short port)
{
    unsigned char buffer[MaxBytes];
    sockaddr_in from{};
    iovec data{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (n < 0)
        return;
    in_addr destination{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            destination = info.ipi_addr;
        }
    }
    char source[INET_ADDRSTRLEN] = {};
    char to[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
    ::inet_ntop(AF_INET, &destination, to, sizeof to);
    std::printf("%u %s %s ", port, source, to);
    for (ssize_t i = 0; i < n; ++i)
        std::printf("%02x", buffer[i]);
    std::printf("%s\n", (message.msg_flags & MSG_TRUNC) != 0 ? "+" : "");
    std::fflush(stdout);
}

}  // namespace

int main()
{
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    pollfd watch[2]{};
    for (int i = 0; i < 2; ++i) {
        watch[i].fd = Open(Ports[i]);
        watch[i].events = POLLIN;
        if (watch[i].fd < 0) {
            std::fprintf(stderr, "broadcast_recorder: cannot bind port %u: %s\n", Ports[i], std::strerror(errno));
            return 1;
        }
    }
    std::printf("recording\n");
    std::fflush(stdout);
    while (stop == 0) {
        if (::poll(watch, 2, -1) < 0)
            continue;  // EINTR: a signal; the loop looks at it
        for (int i = 0; i < 2; ++i)
            if ((watch[i].revents & POLLIN) != 0)
                Record(watch[i].fd, Ports[i]);
    }
    return 0;
}
