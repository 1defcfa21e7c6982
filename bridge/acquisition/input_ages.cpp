#include "acquisition/input_ages.h"

#include <bit>

std::size_t InputAges::BucketOf(std::int64_t ageUs) noexcept {
    if (ageUs < 0) ageUs = 0;
    const auto v = static_cast<std::uint64_t>(ageUs);
    if (v < kLinear) return static_cast<std::size_t>(v);
    const int top = std::bit_width(v) - 1;  // 5 or more
    if (top >= kTopBit) return kBuckets - 1;
    const std::uint64_t step = (v >> (top - 4)) & (kStepsPerDoubling - 1);
    return kLinear + static_cast<std::size_t>(top - 5) * kStepsPerDoubling + static_cast<std::size_t>(step);
}

std::int64_t InputAges::BucketStart(std::size_t bucket) noexcept {
    if (bucket < kLinear) return static_cast<std::int64_t>(bucket);
    const std::size_t i = bucket - kLinear;
    const int top = static_cast<int>(i / kStepsPerDoubling) + 5;
    const std::uint64_t step = i % kStepsPerDoubling;
    return static_cast<std::int64_t>((kStepsPerDoubling + step) << (top - 4));
}

std::int64_t InputAges::BucketWidth(std::size_t bucket) noexcept {
    if (bucket < kLinear) return 1;
    const int top = static_cast<int>((bucket - kLinear) / kStepsPerDoubling) + 5;
    return std::int64_t{1} << (top - 4);
}

void InputAges::Record(std::int64_t ageUs) noexcept {
    if (ageUs < 0) ageUs = 0;
    buckets_[BucketOf(ageUs)].fetch_add(1, std::memory_order_relaxed);
    std::int64_t worst = worst_.load(std::memory_order_relaxed);
    while (ageUs > worst && !worst_.compare_exchange_weak(worst, ageUs, std::memory_order_relaxed)) {
    }
}

InputAges::Summary InputAges::Take() noexcept {
    std::uint32_t counts[kBuckets];
    Summary s;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        counts[b] = buckets_[b].exchange(0, std::memory_order_relaxed);
        s.count += counts[b];
    }
    const std::int64_t worst = worst_.exchange(-1, std::memory_order_relaxed);
    if (s.count == 0) return s;
    // The lower median: the (count+1)/2-th smallest age.
    const std::uint64_t rank = (s.count + 1) / 2;
    std::uint64_t seen = 0;
    std::size_t b = 0;
    for (; b < kBuckets; ++b) {
        seen += counts[b];
        if (seen >= rank) break;
    }
    s.medianUs = BucketStart(b) + BucketWidth(b) / 2;
    // An age recorded while this Take ran may have gone into the next
    // window's worst; the median never exceeds the worst shown with it. The
    // top step has no end: a median there is the worst.
    s.worstUs = worst < 0 ? s.medianUs : worst;
    if (s.medianUs > s.worstUs || b == kBuckets - 1) s.medianUs = s.worstUs;
    return s;
}
