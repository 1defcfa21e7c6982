// Local wall-clock time on POSIX systems: the real-time clock broken down in
// the process's time zone (TZ and the system zone file, as localtime_r uses).
#include <ctime>

#include <time.h>

#include "recorder/recorder.h"

LocalTimeOfDay CurrentLocalTime() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    if (localtime_r(&now.tv_sec, &parts) == nullptr) return {};
    LocalTimeOfDay t;
    t.hour = static_cast<std::uint16_t>(parts.tm_hour);
    t.minute = static_cast<std::uint16_t>(parts.tm_min);
    t.second = static_cast<std::uint16_t>(parts.tm_sec);
    t.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return t;
}
