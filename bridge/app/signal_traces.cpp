/*
 * Keeps a fixed ring of timed rows, each holding until the next, which is why Add refuses repeats
 * and FirstFrom can bisect by time.
 */
#include "app/signal_traces.h"

#include <cmath>

namespace {
bool Same(const TraceValues& a, const TraceValues& b) noexcept {
    for (std::size_t i = 0; i < kTraceCount; ++i) {
        // NaN is unequal even to itself, so two missing values are matched here; otherwise each
        // sample without a record would count as new.
        if (std::isnan(a[i]) != std::isnan(b[i])) return false;
        if (!std::isnan(a[i]) && a[i] != b[i]) return false;
    }
    return true;
}
}  // namespace

// At least two rows, so the modulo by rows_.size() has no zero divisor.
SignalTraces::SignalTraces(std::size_t capacity) : rows_(capacity < 2 ? 2 : capacity) {}

bool SignalTraces::Add(std::int64_t us, const TraceValues& values) noexcept {
    if (size_ > 0) {
        const TraceRow& newest = At(size_ - 1);
        if (us < newest.us || Same(newest.values, values)) return false;
    }
    if (size_ == rows_.size()) {
        // Checked before first_ moves on, while it still marks the oldest row.
        if (us - rows_[first_].us < std::int64_t{kMaxSpanS} * 1000000) ++droppedInSpan_;
        first_ = (first_ + 1) % rows_.size();
        --size_;
    }
    rows_[(first_ + size_) % rows_.size()] = TraceRow{us, values};
    ++size_;
    ++added_;
    return true;
}

std::size_t SignalTraces::FirstFrom(std::int64_t fromUs) const noexcept {
    // The first row after fromUs, by bisection; the one before it holds at fromUs.
    std::size_t lo = 0, hi = size_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (At(mid).us <= fromUs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo > 0 ? lo - 1 : 0;
}
