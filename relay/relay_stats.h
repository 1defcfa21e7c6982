// Figures for the status lines: latency percentiles in fixed memory, and
// samples missed as told by the sender's sequence numbers. Sequence numbers
// and clocks come from the peer: nothing here overflows whatever they hold.
#pragma once

#include <array>
#include <cstdint>

namespace relay {

// A latency from the sender's stamp to our wall clock, saturated at the
// limits of int64 rather than wrapped (a stamp of INT64_MIN is not a crash).
std::int64_t LatencyNs(std::int64_t sentWallNs, std::int64_t receivedWallNs);

// Latencies in 10 µs bins up to 100 ms, one bin above that. A negative
// latency (the sender's clock ahead of ours) and one above an hour (its clock
// far behind, or a stamp that is no clock at all) are counted apart, not
// binned.
class LatencyHistogram {
public:
    static constexpr std::int64_t kBinNs = 10'000;
    static constexpr int kBins = 10'000;
    static constexpr std::int64_t kFarNs = 3'600'000'000'000;

    void Add(std::int64_t ns);
    // The upper edge of the bin that holds the q-th quantile (0 < q <= 1),
    // -1 when empty; the overflow bin reads as the largest latency seen.
    std::int64_t Quantile(double q) const;
    std::int64_t Max() const { return max_; }
    std::uint64_t Count() const { return count_; }
    std::uint64_t Negative() const { return negative_; }
    std::uint64_t Far() const { return far_; }
    void Reset();

private:
    std::array<std::uint32_t, kBins + 1> bins_{};
    std::uint64_t count_ = 0;
    std::uint64_t negative_ = 0;
    std::uint64_t far_ = 0;
    std::int64_t max_ = -1;
};

// One sender numbers its samples 1, 2, 3, ... from its start, at most one
// per 0.5 ms poll of the record. A gap is the count of missed samples; a
// number below the last one seen is a sender that started again, an equal
// one a duplicate. A gap larger than the sender could have made in the time
// since its previous sample (twice its top rate, plus a second's worth for
// samples delayed on the way) is no loss but a sequence that jumped: it is
// counted apart and the count goes on from the new number.
class SequenceTracker {
public:
    enum class Kind { First, Next, Gap, Duplicate, Restart, Jump };
    static constexpr std::int64_t kFastestNs = 500'000;  // the sender's poll period
    static constexpr std::uint64_t kDelaySlack = 2'000;

    // `elapsedNs`: our monotonic time since this sender's previous sample.
    Kind Accept(std::uint64_t seq, std::int64_t elapsedNs);
    std::uint64_t Missed() const { return missed_; }
    std::uint64_t Restarts() const { return restarts_; }
    std::uint64_t Jumps() const { return jumps_; }
    std::uint64_t Last() const { return last_; }

private:
    bool any_ = false;
    std::uint64_t last_ = 0;
    std::uint64_t missed_ = 0;
    std::uint64_t restarts_ = 0;
    std::uint64_t jumps_ = 0;
};

}  // namespace relay
