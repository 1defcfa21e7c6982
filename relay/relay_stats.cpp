/*
 * Turns the peer's stamps and sequence numbers into figures. The histogram sorts each latency into
 * a bin or an outlier counter, and a quantile is found by summing bins from the lowest up. The
 * tracker judges each number against the one before it and keeps separate totals for gaps, jumps
 * and restarts.
 */
#include "relay_stats.h"

#include <algorithm>
#include <limits>

namespace relay {

std::int64_t LatencyNs(std::int64_t sentWallNs, std::int64_t receivedWallNs) {
    std::int64_t d = 0;
    if (!__builtin_sub_overflow(receivedWallNs, sentWallNs, &d)) return d;
    // The subtraction overflows only when the two signs differ, so the sign of the sent stamp
    // tells the direction.
    return sentWallNs < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

void LatencyHistogram::Add(std::int64_t ns) {
    if (ns < 0) {
        ++negative_;
        return;
    }
    if (ns > kFarNs) {
        ++far_;
        return;
    }
    // 25,000 ns goes to bin 2; 100 ms and more share bin kBins.
    const std::int64_t bin = std::min<std::int64_t>(ns / kBinNs, kBins);
    ++bins_[static_cast<std::size_t>(bin)];
    ++count_;
    max_ = std::max(max_, ns);
}

std::int64_t LatencyHistogram::Quantile(double q) const {
    if (count_ == 0) return -1;
    // The smallest bin whose running count reaches ceil(q * count).
    auto need = static_cast<std::uint64_t>(q * static_cast<double>(count_));
    if (static_cast<double>(need) < q * static_cast<double>(count_)) ++need;
    need = std::clamp<std::uint64_t>(need, 1, count_);
    std::uint64_t seen = 0;
    for (int i = 0; i <= kBins; ++i) {
        seen += bins_[static_cast<std::size_t>(i)];
        // A lone 12,345 ns sits in bin 1, whose edge is 20,000; the cap makes the answer 12,345.
        if (seen >= need) return i == kBins ? max_ : std::min<std::int64_t>((i + 1) * kBinNs, max_);
    }
    return max_;
}

void LatencyHistogram::Reset() { *this = LatencyHistogram(); }

SequenceTracker::Kind SequenceTracker::Accept(std::uint64_t seq, std::int64_t elapsedNs) {
    const bool any = any_;
    const std::uint64_t last = last_;
    any_ = true;
    last_ = seq;
    if (!any) return Kind::First;
    if (seq == last) return Kind::Duplicate;
    if (seq < last) {
        ++restarts_;
        return Kind::Restart;
    }
    const std::uint64_t gap = seq - last - 1;  // seq > last: no wrap
    if (gap == 0) return Kind::Next;
    const std::uint64_t polls = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsedNs, 0) / kFastestNs);
    // After 10 ms polls is 20: a gap of 2,040 still counts as missed, 2,041 is a jump.
    if (gap > 2 * polls + kDelaySlack) {  // polls < 2^45: no wrap
        ++jumps_;
        return Kind::Jump;
    }
    missed_ += gap;  // at most ~2^46 a sample: a counter that takes centuries to fill
    return Kind::Gap;
}

}  // namespace relay
