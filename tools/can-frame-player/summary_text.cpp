#include "summary_text.h"

#include <cstdio>

std::string ErrorFramesText(std::uint64_t n, const ErrorClassCounts& classes, const char* what) {
    std::string text = std::to_string(n) + " error frames" + what;
    const std::string byClass = ErrorClassCountsText(classes);
    if (!byClass.empty()) text += " (" + byClass + ")";
    return text;
}

std::string DurationText(std::chrono::microseconds duration) {
    const long long us = duration.count() < 0 ? 0 : duration.count();
    char text[48];
    // Rounded first, so that 59.96 s is "1 min 0 s" rather than "60.0 s".
    const long long tenths = (us + 50'000) / 100'000;
    if (tenths == 0 && us > 0) return "less than 0.1 s";
    if (tenths < 600) {
        std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
        return text;
    }
    const long long seconds = (us + 500'000) / 1'000'000;
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lld min %lld s", seconds / 60, seconds % 60);
    else {
        const long long minutes = (seconds + 30) / 60;
        std::snprintf(text, sizeof text, "%lld h %lld min", minutes / 60, minutes % 60);
    }
    return text;
}

std::string CaptureSummary(const CaptureTally& t, const std::string& device) {
    std::string text = "captured " + std::to_string(t.captured) + " frames";
    if (t.overruns) text += " (frames were lost before " + std::to_string(t.overruns) + " of them)";
    if (t.errorFrames) text += ", " + ErrorFramesText(t.errorFrames, t.errorClasses, "");
    if (!t.everUp)
        text += "; " + device + " was down throughout";
    else if (t.downFor > std::chrono::microseconds::zero())
        text += "; " + device + " was down for " + DurationText(t.downFor) + " of it";
    return text;
}
