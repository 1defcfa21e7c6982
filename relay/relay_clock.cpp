/*
 * Turns a count of wall-clock nanoseconds into local time of day, with the milliseconds cut off
 * rather than rounded: 1.9996 s shows .999.
 */
#include "relay_clock.h"

#include <cstdio>
#include <ctime>

namespace relay {

std::string WallText(std::int64_t wallNs) {
    const time_t secs = static_cast<time_t>(wallNs / 1'000'000'000);
    tm local{};
    localtime_r(&secs, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(wallNs / 1'000'000 % 1000));
    return text;
}

}  // namespace relay
