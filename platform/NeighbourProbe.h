// Who answers ARP for an address on a local segment, found as a normal user:
// no raw sockets, no privileges.
//
// One empty UDP datagram to port 62630 of each address, sent from the local
// address, makes the kernel resolve the address (ARP). The kernel's
// neighbour table, read over rtnetlink (RTM_GETNEIGH), then says which
// addresses a host answered for and with which hardware address. All
// addresses are probed at once; the table is read until every address has
// an answer or has failed, or until the deadline.
//
// What this cannot see: a host that is switched off or unplugged, one that
// ignores ARP, one on another segment, and any address when the local
// address is on loopback or an interface without ARP.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct NeighbourAnswer {
    std::uint32_t address = 0;  // host byte order
    std::array<std::uint8_t, 6> hardwareAddress{};
};

struct NeighbourProbeResult {
    std::vector<NeighbourAnswer> answered;  // in the order of the addresses asked
    std::string error;                      // set when the probe could not run
};

// The most addresses probed at once: the kernel's neighbour table holds
// 1024 entries by default (net.ipv4.neigh.default.gc_thresh3), and a probe
// must not crowd out the entries the computer lives on. Longer lists are
// probed in turn, this many at a time.
inline constexpr std::size_t NeighbourProbeBatch = 256;

// Probes `addresses` from `localAddress` (host byte order), whose interface
// has index `interfaceIndex`. Each batch waits at most `deadline`.
NeighbourProbeResult ProbeNeighbours(std::uint32_t localAddress, int interfaceIndex,
                                     const std::vector<std::uint32_t>& addresses,
                                     std::chrono::milliseconds deadline);

// False for an interface that does not resolve addresses (loopback, or
// IFF_NOARP): there is nothing to learn on it.
bool InterfaceResolvesAddresses(int interfaceIndex);

// The gateway of the default route through the interface, if there is one.
std::optional<std::uint32_t> DefaultGatewayOf(int interfaceIndex);

}  // namespace quillon
