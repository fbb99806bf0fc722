// Where and when a received datagram came from, as the listener read it
// from the kernel.
#pragma once

#include <cstdint>

namespace quillon {

struct DatagramOrigin {
    // IPv4 source address and port in host byte order; 0 when unknown.
    std::uint32_t sourceAddress = 0;
    std::uint16_t sourcePort = 0;
    // The kernel's receive time stamp (CLOCK_REALTIME, nanoseconds); 0 when
    // the kernel gave none.
    std::int64_t receivedNs = 0;
    // The same moment on CLOCK_MONOTONIC (converted when the listener read
    // the datagram, so a later change of the wall clock does not move it);
    // the time of that read when the kernel gave no stamp.
    std::int64_t receivedMonotonicNs = 0;
    // The datagram's destination address (host byte order: the local
    // address it was sent to, or a broadcast address) and the index of the
    // interface it came in on; 0 when unknown.
    std::uint32_t destinationAddress = 0;
    int interfaceIndex = 0;
};

}  // namespace quillon
