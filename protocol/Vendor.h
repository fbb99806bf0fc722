// The maker's MAC prefix: the one check of whether a device is the maker's.
//
// Plain C++: no Qt.
#pragma once

#include <array>

#include "protocol/Wire.h"

namespace quillon {

// The bytes of VendorPrefix ("02-4B-7E").
inline constexpr std::array<Byte, 3> VendorPrefixBytes = {0x02, 0x4B, 0x7E};

// True when the MAC begins with the maker's prefix.
constexpr bool HasVendorPrefix(const MacBytes& mac)
{
    return mac[0] == VendorPrefixBytes[0] && mac[1] == VendorPrefixBytes[1] && mac[2] == VendorPrefixBytes[2];
}

}  // namespace quillon
