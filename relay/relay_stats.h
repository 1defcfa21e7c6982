// Figures for the status lines: latency percentiles in fixed memory, and
// samples missed as told by the sender's sequence numbers.
#pragma once

#include <array>
#include <cstdint>

namespace relay {

// Latencies in 10 µs bins up to 100 ms, one bin above that; a negative
// latency (the machines' clocks disagree) is counted apart, not binned.
class LatencyHistogram {
public:
    static constexpr std::int64_t kBinNs = 10'000;
    static constexpr int kBins = 10'000;

    void Add(std::int64_t ns);
    // The upper edge of the bin that holds the q-th quantile (0 < q <= 1),
    // -1 when empty; the overflow bin reads as the largest latency seen.
    std::int64_t Quantile(double q) const;
    std::int64_t Max() const { return max_; }
    std::uint64_t Count() const { return count_; }
    std::uint64_t Negative() const { return negative_; }
    void Reset();

private:
    std::array<std::uint32_t, kBins + 1> bins_{};
    std::uint64_t count_ = 0;
    std::uint64_t negative_ = 0;
    std::int64_t max_ = -1;
};

// A sender numbers its samples 1, 2, 3, ... from its start. A gap is the
// count of missed samples; a number at or below the last one seen is a
// sender that has started again (or a duplicate, when equal).
class SequenceTracker {
public:
    enum class Kind { First, Next, Gap, Duplicate, Restart };
    Kind Accept(std::uint64_t seq);
    std::uint64_t Missed() const { return missed_; }
    std::uint64_t Restarts() const { return restarts_; }
    std::uint64_t Last() const { return last_; }

private:
    std::uint64_t last_ = 0;
    std::uint64_t missed_ = 0;
    std::uint64_t restarts_ = 0;
};

}  // namespace relay
