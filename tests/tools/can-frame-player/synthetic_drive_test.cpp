// The synthetic drive, decoded by the bridge's own decoder: every
// identifier at its period, and values a car can be driven with.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "can/can_layer.h"
#include "decoder/decode_frame.h"
#include "synthetic_drive.h"

namespace {

// Drops the texts DecodeFrame may set; the tests read the decoded values from Signals() instead.
class NoDialog final : public ControlTexts {
public:
    void SetTexts(const ControlText*, std::size_t) override {}
};

// Starts inside out, so the first Add sets both ends. A range that never got a value keeps lo
// above hi.
struct Range {
    float lo = 1e30f;
    float hi = -1e30f;
    void Add(float v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

// Each test decodes a fresh drive of kSeconds in SetUp and then judges only the counts and ranges
// gathered on the way.
class SyntheticDriveDecoded : public ::testing::Test {
protected:
    void SetUp() override {
        SyntheticDrive drive;
        NoDialog dialog;
        // The first frame at or past 30 s ends the loop uncounted, so a period of 10 ms gives 3000
        // frames, not 3001.
        for (CanFrame f = drive.Next(); f.timeUs < kSeconds * 1000000; f = drive.Next()) {
            ++counts[f.id];
            // Equal times are allowed, as several identifiers can fall due together. A failed
            // ASSERT in SetUp also keeps the test body from running.
            ASSERT_GE(f.timeUs, lastUs) << "frames in time order";
            lastUs = f.timeUs;
            ASSERT_EQ(f.flags, canMSG_STD);
            ASSERT_EQ(f.dlc, 8u);
            const CanFrameEntry e = ToCanFrameEntry(f, 0);
            DecodeFrame(e, dialog);
            const VehicleSignals& s = Signals();
            // Signals are sampled only after a frame with an identifier listed for them, so
            // whatever Signals() held before that stays out of the ranges. Steering is taken after
            // either of two identifiers.
            if (f.id == 0x264 || f.id == 0x120) steering.Add(s.steering.load());
            if (f.id == 0x264) palstance.Add(s.palstance.load());
            if (f.id == 0x279) throttle.Add(s.throttle.load());
            if (f.id == 0x28C) brake.Add(s.brake.load());
            if (f.id == 0x268) {
                // Both signals share one range, so its bounds must hold for each of them.
                s268.Add(s.signal268a.load());
                s268.Add(s.signal268b.load());
            }
            if (f.id == 0x260) s260.Add(s.signal260.load());
            if (f.id == 0x3B6) s3B6.Add(s.signal3B6.load());
            if (f.id == 0x605) s605.Add(s.signal605a.load());
            if (f.id == 0x601) {
                lat.Add(s.signal601a.load());
                lon.Add(s.signal601b.load());
            }
        }
    }

    static constexpr std::int64_t kSeconds = 30;
    std::map<std::uint32_t, int> counts;
    std::int64_t lastUs = 0;
    Range steering, palstance, throttle, brake, s268, s260, s3B6, s605, lat, lon;
};

TEST_F(SyntheticDriveDecoded, SendsEveryIdentifierAtItsPeriod) {
    const std::map<std::uint32_t, int> periodMs = {{0x264, 10}, {0x120, 10}, {0x279, 20}, {0x28C, 20}, {0x268, 20},
                                                   {0x260, 20}, {0x3B6, 50}, {0x605, 100}, {0x601, 100}};
    // Has to come before the loop: counts[id] inserts a zero entry for a missing identifier, which
    // would alter the size.
    EXPECT_EQ(counts.size(), periodMs.size()) << "nothing but the nine identifiers";
    // For example 0x3B6, every 50 ms: 30 * 1000 / 50 = 600 frames.
    for (const auto& [id, ms] : periodMs) EXPECT_EQ(counts[id], kSeconds * 1000 / ms) << std::hex << id;
}

TEST_F(SyntheticDriveDecoded, TurnsAcceleratesAndBrakes) {
    // The first two lines demand enough lock to each side, the next two limit it: the lowest value
    // must lie between -430 and -400, the highest between 400 and 430.
    EXPECT_LE(steering.lo, -400.0f);
    EXPECT_GE(steering.hi, 400.0f);
    EXPECT_GE(steering.lo, -430.0f);
    EXPECT_LE(steering.hi, 430.0f);
    EXPECT_GT(palstance.hi, 150.0f) << "deg/s";
    // Compared exactly, so the throttle must decode to a true zero at some point; the peak is
    // given a tolerance.
    EXPECT_EQ(throttle.lo, 0.0f);
    EXPECT_NEAR(throttle.hi, 80.0f, 0.5f);
    EXPECT_EQ(brake.lo, 0.0f);
    EXPECT_NEAR(brake.hi, 20.0f, 0.05f);
}

TEST_F(SyntheticDriveDecoded, OtherSignalsDecodeToWhatWasMeant) {
    // Values outside these would mean the masked high bytes lost bits.
    EXPECT_GE(s268.lo, 34.9f);
    EXPECT_LE(s268.hi, 45.1f);
    EXPECT_GE(s260.lo, 0.0f);
    EXPECT_GT(s260.hi, 10.0f) << "the car gets going";
    EXPECT_LE(s260.hi, 28.1f);
    EXPECT_GE(s3B6.lo, -0.01f);
    EXPECT_LE(s3B6.hi, 0.91f);
    EXPECT_GT(s605.hi, 10.0f) << "odometer counts up";
    // Only the lowest values are pinned here; the upper ends are left open.
    EXPECT_NEAR(lat.lo, 31.23f, 0.05f);
    EXPECT_NEAR(lon.lo, 121.47f, 0.05f);
}

}  // namespace
