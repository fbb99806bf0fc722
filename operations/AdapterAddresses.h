// The local addresses requests can leave from, as the window lists them,
// and which of them heard a datagram.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "operations/DatagramOrigin.h"

namespace quillon {

struct AdapterAddress {
    QString interfaceName;
    int interfaceIndex = 0;
    std::array<std::uint8_t, 6> hardwareAddress{};
    bool loopback = false;
    std::uint32_t address = 0;  // host byte order
    int prefixLength = -1;      // -1 when the platform did not say

    std::string Text() const;
    // True when `other` lies in this address's subnet; false when the prefix
    // length is unknown.
    bool Contains(std::uint32_t other) const;
};

// One entry per IPv4 address of each interface that is up, loopback
// included, in the window's order and with its limit (AdapterSlotCount).
// nullopt when the enumeration fails.
std::optional<std::vector<AdapterAddress>> ListAdapterAddresses();

struct AdapterChoice {
    std::vector<AdapterAddress> chosen;
    std::string error;  // set when nothing matched
};

// Picks the addresses to ask from:
//  - "all": every entry;
//  - a dotted address: that entry;
//  - an interface name: every address of that interface;
//  - empty: the first entry that is not loopback, or the first entry when
//    every one is loopback.
AdapterChoice ChooseAdapters(const std::vector<AdapterAddress>& all, const QString& selector);

// The local address that heard a datagram: its destination when that is one
// of `all`; otherwise (a broadcast) the address of the interface it came in
// on, preferring the one whose subnet holds the source most narrowly. 0 when
// none fits.
std::uint32_t HeardOn(const DatagramOrigin& origin, const std::vector<AdapterAddress>& all);

}  // namespace quillon
