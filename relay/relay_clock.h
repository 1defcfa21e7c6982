// Clocks of the relay: monotonic for its own timing, the wall clock for the
// sender's stamp (comparable across machines whose clocks agree).
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

namespace relay {

inline std::int64_t NowNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
inline std::int64_t MonoNs() { return NowNs(CLOCK_MONOTONIC); }
inline std::int64_t WallNs() { return NowNs(CLOCK_REALTIME); }

// "HH:MM:SS.mmm" local time of a wall-clock instant.
std::string WallText(std::int64_t wallNs);

}  // namespace relay
