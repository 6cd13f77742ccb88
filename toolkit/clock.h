#pragma once
// Wall-clock time, for the timings the programs and the benchmarks print.
#include <chrono>

namespace rom {

using WallClock = std::chrono::steady_clock;

/// Seconds of wall-clock time since `t0`.
inline double seconds_since(WallClock::time_point t0) {
    return std::chrono::duration<double>(WallClock::now() - t0).count();
}

}  // namespace rom
