/*
 * Runs lists of frame times through ReplayTiming and compares, frame by frame, when each is due
 * and which pause was cut. One object serves a whole list, because an answer depends on the frames
 * before it. The lists cover plain spacing, times that run backwards, and pauses around
 * kMaxReplayPauseUs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "replay_timing.h"

namespace {

constexpr std::int64_t kS = 1000000;

// The three vectors are read with the same index, so both expected ones need an entry for each
// time.
struct Sequence {
    const char* name;
    std::vector<std::int64_t> timesUs;
    std::vector<std::int64_t> offsetsUs;  // expected, one per time
    std::vector<std::int64_t> cutUs;      // the pauses cut short, 0 for the others
};

void PrintTo(const Sequence& c, std::ostream* os) { *os << c.name; }

class ReplayTimingOf : public ::testing::TestWithParam<Sequence> {};

TEST_P(ReplayTimingOf, SpacesTheFrames) {
    const Sequence& c = GetParam();
    ReplayTiming timing;
    for (std::size_t i = 0; i < c.timesUs.size(); ++i) {
        const ReplayTiming::Slot slot = timing.Next(c.timesUs[i]);
        EXPECT_EQ(slot.offsetUs, c.offsetsUs[i]) << "frame " << i;
        // The whole pause is expected here, not the part removed: kMax + 1 after 0 gives offset
        // kMax and a cut of kMax + 1.
        EXPECT_EQ(slot.cutPauseUs, c.cutUs[i]) << "frame " << i;
    }
}

constexpr std::int64_t kMax = kMaxReplayPauseUs;
// Just under 10^18 microseconds, which std::int64_t still holds (up to about 9.2 * 10^18).
constexpr std::int64_t kLatestTime = 999999999999 * kS + 999999;  // (999999999999.999999)

// After a cut, spacing goes on from the shortened place: with times 0, 100 s, 99 s, 101 s the
// second is due at kMax, the third, being earlier, also at kMax, and the last at kMax + 1 s.
INSTANTIATE_TEST_SUITE_P(
    Logs, ReplayTimingOf,
    ::testing::Values(
        Sequence{"OwnSpacing", {7 * kS, 7 * kS + 10000, 7 * kS + 30000, 7 * kS + 30000}, {0, 10000, 30000, 30000},
                 {0, 0, 0, 0}},
        Sequence{"BackwardsAtOnce", {5 * kS, 4 * kS, 6 * kS}, {0, 0, kS}, {0, 0, 0}},
        Sequence{"LongestPauseKept", {0, kMax, kMax + 1}, {0, kMax, kMax + 1}, {0, 0, 0}},
        Sequence{"PauseCutAndSpacingTakenUp",
                 {1 * kS, 9300000001 * kS, 9300000001 * kS + 500000},
                 {0, kMax, kMax + 500000},
                 {0, 9300000000 * kS, 0}},
        Sequence{"JustOverTheLongest", {0, kMax + 1}, {0, kMax}, {0, kMax + 1}},
        Sequence{"PauseMeasuredFromTheLatestFrame", {0, 50 * kS, 10 * kS, 100 * kS}, {0, 50 * kS, 10 * kS, 100 * kS},
                 {0, 0, 0, 0}},
        Sequence{"BackwardsAfterACut", {0, 100 * kS, 99 * kS, 101 * kS}, {0, kMax, kMax, kMax + kS},
                 {0, 100 * kS, 0, 0}},
        Sequence{"FarthestTimeStamps", {0, kLatestTime, 0, kLatestTime}, {0, kMax, kMax, kMax}, {0, kLatestTime, 0, 0}},
        Sequence{"RepeatedCutsAddUp", {0, 1000 * kS, 2000 * kS, 3000 * kS}, {0, kMax, 2 * kMax, 3 * kMax},
                 {0, 1000 * kS, 1000 * kS, 1000 * kS}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
