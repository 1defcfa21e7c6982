// The figures on velmar-relay's status lines.
#include <gtest/gtest.h>

#include <vector>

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
        for (const std::uint64_t s : c.seqs) t.Accept(s);
        EXPECT_EQ(t.Missed(), c.missed) << ::testing::PrintToString(c.seqs);
        EXPECT_EQ(t.Restarts(), c.restarts) << ::testing::PrintToString(c.seqs);
    }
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

}  // namespace
