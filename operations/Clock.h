// The two clocks the program reads, in nanoseconds: the wall clock, which
// the kernel's receive time stamps use, and the monotonic clock, which a
// change of the system's time does not move.
#pragma once

#include <cstdint>
#include <ctime>

namespace quillon {

inline std::int64_t ClockNs(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline std::int64_t RealtimeNs() { return ClockNs(CLOCK_REALTIME); }
inline std::int64_t MonotonicNs() { return ClockNs(CLOCK_MONOTONIC); }

}  // namespace quillon
