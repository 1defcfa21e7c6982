/*
 * Draws the line on stderr by going back to its start, writing over it and erasing the rest. Start
 * sets the time base that rates and estimates use; Show stamps `last_`, against which Maybe spaces
 * redraws.
 */
#include "progress_line.h"

#include <cmath>
#include <cstdio>

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kEvery = std::chrono::milliseconds(250);
}  // namespace

void ProgressLine::Start(std::string what, std::uint64_t total, double seconds) {
    what_ = std::move(what);
    total_ = total;
    seconds_ = seconds > 0 ? seconds : 0;
    start_ = Clock::now();
    if (on_) Show(0, 0);
}

// Does not test `on_`: Update and Tick do so before calling.
void ProgressLine::Maybe(std::uint64_t count, std::uint64_t done) {
    if (Clock::now() - last_ >= kEvery) Show(count, done);
}

void ProgressLine::End(std::uint64_t count) {
    if (on_) Show(count, total_);
}

void ProgressLine::Show(std::uint64_t count, std::uint64_t done) {
    last_ = Clock::now();
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    std::string figures;
    char part[64];
    if (total_ > 0) {
        // Cut down, not rounded, so 100% appears only once `done` reaches the total.
        std::snprintf(part, sizeof part, ", %d%%", done < total_ ? static_cast<int>(100.0 * done / total_) : 100);
        figures += part;
    }
    if (seconds >= 0.05 && count > 0) {
        std::snprintf(part, sizeof part, ", %.0f %s/s", count / seconds, units_.c_str());
        figures += part;
    }
    // The time left: from how far the work is, once it is measurably under
    // way, and no later than its end.
    double left = -1;
    // 25 of 100 done after 10 s: 10 * 75 / 25 = 30 s left.
    if (total_ > 0 && seconds >= 0.05 && done > 0 && done < total_)
        left = seconds * static_cast<double>(total_ - done) / static_cast<double>(done);
    // The known end caps that: with `seconds_` 20, 10 s are shown; past the end, 0.
    if (seconds_ > 0 && (left < 0 || seconds_ - seconds < left)) left = seconds_ > seconds ? seconds_ - seconds : 0;
    if (left >= 0) {
        std::snprintf(part, sizeof part, ", %.0f s left", std::ceil(left));
        figures += part;
    }
    std::fprintf(stderr, "\r%s: %s: %llu %s%s\033[K", program_.c_str(), what_.c_str(),
                 static_cast<unsigned long long>(count), units_.c_str(), figures.c_str());
    std::fflush(stderr);
    shown_ = true;
}

// With nothing shown it writes nothing, so it needs no `on_` test.
void ProgressLine::Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}
