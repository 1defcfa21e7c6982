// How old the driving inputs are when they reach the shared record: for each
// published frame, the time from its reception (the device's time stamp) to
// the moment its values were written.
//
// The reader thread records, the UI thread takes a summary once a second;
// neither waits for the other. Ages go into a fixed histogram of atomic
// counters (exact below 32 us, then 16 steps per doubling, so a median is
// within about 3 % of the true one); the worst age is kept exactly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class InputAges {
public:
    struct Summary {
        std::uint64_t count = 0;
        std::int64_t medianUs = 0;  // the middle of the median's step, never above worstUs
        std::int64_t worstUs = 0;
    };

    // One writer. A negative age (clocks apart) counts as 0; ages beyond the
    // top step (about 19 hours) count as the top step.
    void Record(std::int64_t ageUs) noexcept;
    // One taker: what was recorded since the last Take, and starts afresh.
    Summary Take() noexcept;

    static constexpr std::size_t kLinear = 32;
    static constexpr std::size_t kStepsPerDoubling = 16;
    static constexpr int kTopBit = 36;
    static constexpr std::size_t kBuckets = kLinear + (kTopBit - 5) * kStepsPerDoubling;

    static std::size_t BucketOf(std::int64_t ageUs) noexcept;
    // The smallest age of a bucket and its width.
    static std::int64_t BucketStart(std::size_t bucket) noexcept;
    static std::int64_t BucketWidth(std::size_t bucket) noexcept;

private:
    std::atomic<std::uint32_t> buckets_[kBuckets] = {};
    std::atomic<std::int64_t> worst_{-1};
};
