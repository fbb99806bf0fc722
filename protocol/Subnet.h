// IPv4 addresses as numbers: bytes, texts, masks, prefixes and subnets.
//
// Plain C++: no Qt.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/Wire.h"

namespace quillon {

// First byte most significant: 192.0.2.1 is 0xC0000201.
constexpr std::uint32_t AddressNumber(const Ipv4Bytes& a)
{
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

constexpr Ipv4Bytes AddressBytes(std::uint32_t value)
{
    return {static_cast<Byte>(value >> 24), static_cast<Byte>(value >> 16), static_cast<Byte>(value >> 8),
            static_cast<Byte>(value)};
}

// "a.b.c.d" from an address number.
inline std::string Ipv4Text(std::uint32_t address) { return DottedDecimal(AddressBytes(address)); }

// The mask of a prefix length 0..32 (other lengths give 0).
constexpr std::uint32_t PrefixMask(int length)
{
    if (length <= 0 || length > 32)
        return 0;
    return length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
}

// True when the mask's one bits all come before its zero bits (0.0.0.0 and
// 255.255.255.255 included).
constexpr bool IsContiguousMask(std::uint32_t mask)
{
    const std::uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

// The prefix length of a contiguous mask; -1 for any other.
constexpr int MaskPrefixLength(std::uint32_t mask)
{
    if (!IsContiguousMask(mask))
        return -1;
    int length = 0;
    for (std::uint32_t m = mask; m != 0; m <<= 1)
        ++length;
    return length;
}

constexpr bool InSubnet(std::uint32_t address, std::uint32_t network, std::uint32_t mask)
{
    return (address & mask) == (network & mask);
}

}  // namespace quillon
