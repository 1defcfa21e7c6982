// Local wall-clock time on Windows, as the system clock shows it.
#include <windows.h>

#include "recorder/recorder.h"

LocalTimeOfDay CurrentLocalTime() noexcept {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalTimeOfDay t;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.milliseconds = now.wMilliseconds;
    return t;
}
