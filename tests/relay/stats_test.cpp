// The figures on velmar-relay's status lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "input_check.h"
#include "relay_stats.h"

namespace {

TEST(SequenceTracker, GapsCountMissedSamplesAndAFreshStartIsNoLoss) {
    const struct {
        std::vector<std::uint64_t> seqs;
        std::uint64_t missed, restarts;
    } cases[] = {
        {{1, 2, 3, 4}, 0, 0},
        {{500, 501}, 0, 0},           // joined a sender that ran already
        {{1, 2, 5, 6, 10}, 5, 0},     // 3, 4 and 7, 8, 9 lost
        {{1, 2, 2, 3}, 0, 0},         // a duplicate is neither loss nor restart
        {{7, 8, 1, 2, 4}, 1, 1},      // restarted sender, then 3 lost
        {{9, 1, 1}, 0, 1},
    };
    for (const auto& c : cases) {
        relay::SequenceTracker t;
        for (const std::uint64_t s : c.seqs) t.Accept(s, 1'000'000);
        EXPECT_EQ(t.Missed(), c.missed) << ::testing::PrintToString(c.seqs);
        EXPECT_EQ(t.Restarts(), c.restarts) << ::testing::PrintToString(c.seqs);
    }
}

// Numbers a peer may send: none of them wraps a count, and a jump that no
// sender could make in the time since its previous sample is no loss.
TEST(SequenceTracker, AnyPairOfNumbersGivesASaneCount) {
    using Kind = relay::SequenceTracker::Kind;
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    constexpr std::int64_t kMs = 1'000'000;
    const struct {
        std::uint64_t previous, next;
        std::int64_t elapsedNs;
        Kind kind;
        std::uint64_t missed, restarts, jumps;
    } cases[] = {
        {0, 1, kMs, Kind::Next, 0, 0, 0},
        {1, 0, kMs, Kind::Restart, 0, 1, 0},
        {0, 0, kMs, Kind::Duplicate, 0, 0, 0},
        {1, kHalf, kMs, Kind::Jump, 0, 0, 1},
        {kHalf, kTop, kMs, Kind::Jump, 0, 0, 1},
        {kTop, 0, kMs, Kind::Restart, 0, 1, 0},  // no wrap to "the next one"
        {kTop, 1, kMs, Kind::Restart, 0, 1, 0},
        {kTop - 1, kTop, kMs, Kind::Next, 0, 0, 0},
        {kTop, kTop, kMs, Kind::Duplicate, 0, 0, 0},
        {0, kTop, std::numeric_limits<std::int64_t>::max(), Kind::Jump, 0, 0, 1},
        {5, 8, kMs, Kind::Gap, 2, 0, 0},
        {5, 5 + 2001, -kMs, Kind::Gap, 2000, 0, 0},     // a second's slack even with no time
        {5, 5 + 2002, 0, Kind::Jump, 0, 0, 1},
        {100, 100 + 1 + 2000 + 40'000, 10'000 * kMs, Kind::Gap, 42'000, 0, 0},  // 10 s of silence, 2 kHz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.previous << " -> " << c.next << " after " << c.elapsedNs << " ns");
        relay::SequenceTracker t;
        EXPECT_EQ(t.Accept(c.previous, kMs), Kind::First);
        EXPECT_EQ(t.Accept(c.next, c.elapsedNs), c.kind);
        EXPECT_EQ(t.Missed(), c.missed);
        EXPECT_EQ(t.Restarts(), c.restarts);
        EXPECT_EQ(t.Jumps(), c.jumps);
        EXPECT_EQ(t.Last(), c.next);
        // The count goes on from the new number.
        if (c.next != kTop) {
            EXPECT_EQ(t.Accept(c.next + 1, kMs), Kind::Next);
        }
    }

    relay::SequenceTracker forged;  // the three numbers that once gave "missed 18446744073709551612"
    for (const std::uint64_t s : {std::uint64_t{1}, kHalf, kTop}) forged.Accept(s, kMs);
    EXPECT_EQ(forged.Missed(), 0u);
    EXPECT_EQ(forged.Jumps(), 2u);
}

TEST(LatencyNs, SaturatesInsteadOfWrapping) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t sent, received, latency;
    } cases[] = {
        {1'000, 61'000, 60'000},
        {61'000, 1'000, -60'000},
        {kMin, 1'700'000'000'000'000'000, kMax},
        {kMin, -1, kMax},
        {kMin, 0, kMax},
        {kMax, -1'000, kMin},
        {kMax, 0, -kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(relay::LatencyNs(c.sent, c.received), c.latency) << c.sent << " " << c.received;
    relay::LatencyHistogram h;
    h.Add(relay::LatencyNs(kMin, 1'700'000'000'000'000'000));
    h.Add(relay::LatencyNs(kMax, 0));
    h.Add(50'000);
    EXPECT_EQ(h.Far(), 1u);
    EXPECT_EQ(h.Negative(), 1u);
    EXPECT_EQ(h.Max(), 50'000) << "a stamp that is no clock does not make the largest latency";
}

TEST(LatencyHistogram, QuantilesAreBinEdgesCappedByTheLargestSeen) {
    relay::LatencyHistogram h;
    EXPECT_EQ(h.Quantile(0.5), -1);
    for (int i = 0; i < 98; ++i) h.Add(105'000);  // 0.105 ms: the 0.10..0.11 ms bin
    h.Add(2'000'000);
    h.Add(250'000'000);                           // beyond the last bin
    h.Add(-3'000);                                // a clock ahead of ours
    EXPECT_EQ(h.Count(), 100u);
    EXPECT_EQ(h.Negative(), 1u);
    EXPECT_EQ(h.Quantile(0.5), 110'000);
    EXPECT_EQ(h.Quantile(0.98), 110'000);
    EXPECT_EQ(h.Quantile(0.99), 2'010'000);
    EXPECT_EQ(h.Quantile(1.0), 250'000'000);
    EXPECT_EQ(h.Max(), 250'000'000);

    relay::LatencyHistogram one;
    one.Add(42'000);
    EXPECT_EQ(one.Quantile(0.5), 42'000);  // never above what was seen
    h.Reset();
    EXPECT_EQ(h.Count(), 0u);
    EXPECT_EQ(h.Quantile(0.99), -1);
}

// Values no bridge publishes are refused; everything Velmar can publish
// passes, negatives and large steering included.
TEST(RefusedBecause, NonFiniteValuesAndPedalsAboveOne) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        float steering, throttle, brake;
        const char* why;  // nullptr: written
    } cases[] = {
        {0.5F, 0.25F, 0.0F, nullptr},
        {-1e6F, -3.0F, -0.5F, nullptr},  // no lower limit on the pedals, none on steering
        {2000.0F, 1.0F, 1.0F, nullptr},  // both pedals at their cap
        {std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), -0.0F, nullptr},
        {kNan, 0, 0, "steering is NaN"},
        {-kNan, 0, 0, "steering is NaN"},
        {kInf, 0, 0, "steering is infinite"},
        {0, -kInf, 0, "throttle is minus infinite"},
        {0, 0, kNan, "brake is NaN"},
        {0, 3.0F, 0, "throttle 3 is above 1"},
        {0, 0, 1.0000001F, "brake 1.00000012 is above 1"},
        {kNan, 5.0F, kInf, "steering is NaN"},  // the first field's reason
    };
    for (const auto& c : cases) {
        char why[64];
        const char* got = relay::RefusedBecause(c.steering, c.throttle, c.brake, why);
        if (c.why == nullptr) {
            EXPECT_EQ(got, nullptr) << c.steering << " " << c.throttle << " " << c.brake << ": " << got;
        } else {
            ASSERT_NE(got, nullptr) << c.why;
            EXPECT_STREQ(got, c.why);
        }
    }
}

}  // namespace
