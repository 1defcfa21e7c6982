// The words of the player's summaries: error frames by class, and how long
// a capture's link was down.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "summary_text.h"

namespace {

using namespace std::chrono_literals;

// The braces zero the tallies before CountErrorFrame adds to them in place, one call per id.
ErrorClassCounts Counted(std::initializer_list<std::uint32_t> errorIds) {
    ErrorClassCounts counts{};
    for (std::uint32_t id : errorIds) CountErrorFrame(id, counts);
    return counts;
}

// A frame counts under each class it carries, in the status line's order;
// one of none of them as "other".
TEST(PlayerSummary, ErrorFramesByClass) {
    // Classes can add up to more than the frames: 0x120 holds both the 0x20 (no ACK) and 0x100
    // (restarted) bits, so three frames give four counts.
    EXPECT_EQ(ErrorFramesText(3, Counted({0x20000120, 0x20000040, 0x20000040}), " left out"),
              "3 error frames left out (1 no ACK, 2 bus off, 1 restarted)");
    // 0x20000000 is the error flag alone, with no class bit, hence "other".
    EXPECT_EQ(ErrorFramesText(2, Counted({0x20000000, 0x20000001}), ""), "2 error frames (1 tx timeout, 1 other)");
    EXPECT_EQ(ErrorFramesText(0, ErrorClassCounts{}, " left out"), "0 error frames left out");
}

TEST(PlayerSummary, Durations) {
    struct Case {
        std::chrono::microseconds d;
        const char* text;
    };
    // The unit is chosen after rounding: 59.96 s would round to 60.0 s, so it reads as 1 min 0 s,
    // and 3599.5 s rounds up to the hour. A short but nonzero time must not read as 0.0 s, while a
    // negative one does.
    const Case cases[] = {
        {0us, "0.0 s"},          {40ms, "less than 0.1 s"}, {2049ms, "2.0 s"},
        {2050ms, "2.1 s"},       {59940ms, "59.9 s"},       {59960ms, "1 min 0 s"},
        {125s, "2 min 5 s"},     {3599499ms, "59 min 59 s"}, {3599500ms, "1 h 0 min"},
        {3h + 29s, "3 h 0 min"}, {-5s, "0.0 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(DurationText(c.d), c.text) << c.d.count() << " us";
}

TEST(PlayerSummary, Capture) {
    CaptureTally plain;
    plain.captured = 40;
    // Zero error frames and zero down time leave no clause behind.
    EXPECT_EQ(CaptureSummary(plain, "socketcan vcan0"), "captured 40 frames");

    CaptureTally all = plain;
    all.overruns = 1;
    all.errorFrames = 2;
    all.errorClasses = Counted({0x20000020, 0x20000060});
    all.downFor = 2100ms;
    EXPECT_EQ(CaptureSummary(all, "socketcan vcan0"),
              "captured 40 frames (frames were lost before 1 of them), 2 error frames (2 no ACK, 1 bus off); "
              "socketcan vcan0 was down for 2.1 s of it");

    // With everUp false, "throughout" replaces the duration, so the 5 s must not appear.
    CaptureTally never;
    never.everUp = false;
    never.downFor = 5s;
    EXPECT_EQ(CaptureSummary(never, "socketcan vcan0"), "captured 0 frames; socketcan vcan0 was down throughout");
}

}  // namespace
