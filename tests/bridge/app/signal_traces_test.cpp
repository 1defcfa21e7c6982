// The Signals window's trace ring, without a window: bounded, the oldest
// row goes first, rows dropped within the longest span are counted, and
// the rows a plot of a span needs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/signal_traces.h"

namespace {

TraceValues Steering(float v) {
    TraceValues values{};
    values[static_cast<std::size_t>(Trace::steering)] = v;
    return values;
}
float SteeringOf(const TraceRow& row) { return row.values[static_cast<std::size_t>(Trace::steering)]; }

constexpr std::int64_t kSecond = 1000000;

TEST(SignalTracesTest, AFullRingDropsTheOldestAndCountsOnlyDropsWithinTheLongestSpan) {
    SignalTraces traces(4);
    // 20 rows, a second apart: the ring keeps the last four.
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(traces.Add(k * kSecond, Steering(static_cast<float>(k))));
    ASSERT_EQ(traces.Size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(SteeringOf(traces.At(i)), 16.0f + i);
    EXPECT_EQ(traces.Added(), 20u);
    // Every drop was of a row 4 s younger than the newest: within the span.
    EXPECT_EQ(traces.DroppedInSpan(), 16u);

    // Rows 61 s apart: what goes is older than the longest span, so not counted.
    SignalTraces sparse(2);
    for (int k = 0; k < 5; ++k) sparse.Add(k * 61 * kSecond, Steering(static_cast<float>(k)));
    EXPECT_EQ(sparse.Size(), 2u);
    EXPECT_EQ(sparse.DroppedInSpan(), 0u);
}

TEST(SignalTracesTest, ARowEqualToTheNewestOrOlderThanItIsNotAdded) {
    SignalTraces traces(8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TraceValues noRecord = Steering(1);
    noRecord[static_cast<std::size_t>(Trace::recordSteering)] = nan;
    EXPECT_TRUE(traces.Add(1 * kSecond, noRecord));
    EXPECT_FALSE(traces.Add(2 * kSecond, noRecord)) << "NaN equals NaN here: no value twice is no change";
    EXPECT_TRUE(traces.Add(3 * kSecond, Steering(1))) << "the record came";
    EXPECT_FALSE(traces.Add(4 * kSecond, Steering(1)));
    EXPECT_FALSE(traces.Add(2 * kSecond, Steering(5))) << "a row older than the newest";
    EXPECT_TRUE(traces.Add(5 * kSecond, Steering(5)));
    EXPECT_EQ(traces.Size(), 3u);
}

TEST(SignalTracesTest, APlotFromATimeStartsAtTheRowThatHoldsThere) {
    SignalTraces traces(16);
    EXPECT_EQ(traces.FirstFrom(0), 0u) << "empty";
    for (int k = 0; k < 10; ++k) traces.Add((10 + k) * kSecond, Steering(static_cast<float>(k)));
    struct Case {
        std::int64_t from;
        std::size_t first;
    } cases[] = {
        {0, 0},                        // before every row: the oldest
        {10 * kSecond, 0},             // on the oldest
        {14 * kSecond + 500000, 4},    // between rows: the one before holds
        {15 * kSecond, 5},             // on a row
        {19 * kSecond, 9},             // on the newest
        {99 * kSecond, 9},             // after every row: the newest holds
    };
    for (const Case& c : cases) EXPECT_EQ(traces.FirstFrom(c.from), c.first) << "from " << c.from;

    // The same once the ring has wrapped (its first row is mid-storage).
    SignalTraces wrapped(4);
    for (int k = 0; k < 7; ++k) wrapped.Add(k * kSecond, Steering(static_cast<float>(k)));
    EXPECT_EQ(SteeringOf(wrapped.At(wrapped.FirstFrom(4 * kSecond + 1))), 4.0f);
    EXPECT_EQ(SteeringOf(wrapped.At(wrapped.FirstFrom(0))), 3.0f);
}

}  // namespace
