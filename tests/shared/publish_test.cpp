/*
 * Checks how driving inputs are scaled into the record and read back, on a TShareMsg in plain
 * memory with no shared object involved. A table of cases pins the arithmetic, two layout tests
 * pin the bytes written and the bits read, and the last test runs a writer and a reader thread on
 * one record without a lock. The expected values imply steering / 780, throttle / 3 and brake /
 * 15, with a cap of 1 on the pedals alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "shared_record/shared_record.h"

namespace {

struct PublishCase {
    const char* name;
    float steering, throttle, brake;
    float steeringAngle, gasPedal, brakePedal;
};

void PrintTo(const PublishCase& c, std::ostream* os) { *os << c.name; }

class PublishTable : public ::testing::TestWithParam<PublishCase> {};

TEST_P(PublishTable, NormalisesAndCapsFromAboveOnly) {
    const PublishCase& c = GetParam();
    // Starts at 99, which no case expects, so a field left unwritten shows up as a mismatch. The
    // comparisons below are exact, so a new case must give the very float the division yields.
    TShareMsg msg{99.0f, 99.0f, 99.0f};
    PublishDrivingInputs(&msg, c.steering, c.throttle, c.brake);
    EXPECT_EQ(msg.SteeringAngle, c.steeringAngle);
    EXPECT_EQ(msg.GasPedal, c.gasPedal);
    EXPECT_EQ(msg.BreakPedal, c.brakePedal);
}

INSTANTIATE_TEST_SUITE_P(
    Publication, PublishTable,
    ::testing::Values(PublishCase{"AllZero", 0, 0, 0, 0, 0, 0},
                      PublishCase{"FullLeftFullThrottleHalfBrake", -780, 98, 7.5f, -1, 1, 0.5f},
                      PublishCase{"HalfThrottle", 0, 1.5f, 0, 0, 0.5f, 0},
                      PublishCase{"ExactlyOneIsKept", 0, 3, 15, 0, 1, 1},
                      PublishCase{"BrakeCapped", 0, 0, 25.5f, 0, 0, 1},
                      PublishCase{"SteeringNotLimitedAbove", 975, 0, 0, 1.25f, 0, 0},
                      PublishCase{"SteeringNotLimitedBelow", -975, 0, 0, -1.25f, 0, 0},
                      PublishCase{"PedalsNotLimitedBelow", 0, -3, -15, 0, -1, -1},
                      // Quotient formed in double and rounded once: 1/3 as a float.
                      PublishCase{"RoundedOnce", 0, 1, 0, 0, static_cast<float>(1.0 / 3.0), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PublishLayout, FieldsAreLittleEndianFloatsAtZeroFourEight) {
    unsigned char bytes[12];
    // The filler differs from every expected byte, so a byte left unwritten fails the comparison.
    std::memset(bytes, 0xCC, sizeof bytes);
    auto* msg = reinterpret_cast<TShareMsg*>(bytes);
    PublishDrivingInputs(msg, -780.0f, 1.5f, 7.5f);  // -1, 0.5, 0.5
    const unsigned char expected[12] = {0x00, 0x00, 0x80, 0xBF,   // -1.0f
                                        0x00, 0x00, 0x00, 0x3F,   // 0.5f
                                        0x00, 0x00, 0x00, 0x3F};  // 0.5f
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

TEST(PublishLayout, ReaderCopiesBitPatternsUnchanged) {
    TShareMsg msg{};
    const std::uint32_t patterns[3] = {0x7FC00001u /* quiet NaN with payload */, 0x7F800000u /* +inf */,
                                       0x80000000u /* -0 */};
    std::memcpy(&msg, patterns, sizeof patterns);
    float s, g, b;
    ReadDrivingInputs(&msg, s, g, b);
    // Compared as integers because, as floats, a NaN never equals itself and -0 equals +0.
    std::uint32_t out[3];
    std::memcpy(&out[0], &s, 4);
    std::memcpy(&out[1], &g, 4);
    std::memcpy(&out[2], &b, 4);
    EXPECT_EQ(out[0], patterns[0]);
    EXPECT_EQ(out[1], patterns[1]);
    EXPECT_EQ(out[2], patterns[2]);
}

// One writer, one reader, no lock: every value the reader sees must be one
// that was written whole (run under the thread sanitizer too).
TEST(PublishConcurrency, ReaderNeverSeesATornField) {
    TShareMsg msg{};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            if (i % 2) PublishDrivingInputs(&msg, -780.0f, 3.0f, 15.0f);
            else PublishDrivingInputs(&msg, 390.0f, 1.5f, 7.5f);
        }
    });
    for (int i = 0; i < 200000; ++i) {
        float s, g, b;
        ReadDrivingInputs(&msg, s, g, b);
        // Zero is the value before the first publication; the others come from the writer's two
        // calls, such as 390 / 780 = 0.5. Each field is checked alone, so a mix of fields from two
        // publications passes.
        ASSERT_TRUE(s == 0.0f || s == -1.0f || s == 0.5f) << s;
        ASSERT_TRUE(g == 0.0f || g == 1.0f || g == 0.5f) << g;
        ASSERT_TRUE(b == 0.0f || b == 1.0f || b == 0.5f) << b;
    }
    stop = true;
    writer.join();
}

}  // namespace
