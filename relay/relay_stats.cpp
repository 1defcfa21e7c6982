#include "relay_stats.h"

#include <algorithm>

namespace relay {

void LatencyHistogram::Add(std::int64_t ns) {
    if (ns < 0) {
        ++negative_;
        return;
    }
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
        if (seen >= need) return i == kBins ? max_ : std::min<std::int64_t>((i + 1) * kBinNs, max_);
    }
    return max_;
}

void LatencyHistogram::Reset() { *this = LatencyHistogram(); }

SequenceTracker::Kind SequenceTracker::Accept(std::uint64_t seq) {
    const std::uint64_t last = last_;
    last_ = seq;
    if (last == 0) return Kind::First;
    if (seq == last + 1) return Kind::Next;
    if (seq > last) {
        missed_ += seq - last - 1;
        return Kind::Gap;
    }
    if (seq == last) return Kind::Duplicate;
    ++restarts_;
    return Kind::Restart;
}

}  // namespace relay
