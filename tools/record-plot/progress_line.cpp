/*
 * Paints one status line on standard error over and over. Start sets the clock and the byte total
 * against which Show works out percentage, rate and time left; Maybe holds repaints back by the
 * time since the last one.
 */
#include "progress_line.h"

#include <cstdio>

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kEvery = std::chrono::milliseconds(250);
}  // namespace

void ProgressLine::Start(std::string what, std::uint64_t bytes) {
    what_ = std::move(what);
    bytes_ = bytes;
    start_ = Clock::now();
    if (on_) Show(0, 0);
}

void ProgressLine::Maybe(long long lines, std::uint64_t bytesDone) {
    // Update lets through one line count in 4096, so the clock is not read for each line.
    if (Clock::now() - last_ >= kEvery) Show(lines, bytesDone);
}

void ProgressLine::End(long long lines) {
    if (on_) Show(lines, bytes_);
}

void ProgressLine::Show(long long lines, std::uint64_t bytesDone) {
    last_ = Clock::now();
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    char figures[96] = "";
    int n = 0;
    if (bytes_ > 0) n = std::snprintf(figures, sizeof figures, ", %d%%", static_cast<int>(100.0 * bytesDone / bytes_));
    if (seconds >= 0.05 && lines > 0 && n >= 0) {
        n += std::snprintf(figures + n, sizeof figures - n, ", %.0f lines/s", lines / seconds);
        // Time left scales the time spent: 2 s for a quarter of the bytes leaves about 6 s. Both
        // bounds matter, against dividing by zero and against wrapping the unsigned difference.
        if (bytesDone > 0 && bytesDone < bytes_ && n >= 0 && static_cast<std::size_t>(n) < sizeof figures)
            std::snprintf(figures + n, sizeof figures - n, ", %.0f s left",
                          seconds * static_cast<double>(bytes_ - bytesDone) / bytesDone + 0.5);
    }
    std::fprintf(stderr, "\rrecord-plot: %s: %lld lines%s\033[K", what_.c_str(), lines, figures);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}
