// The host's vehicle model, as far as a drive's picture depends on it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vehicle_model.h"

namespace {

VehicleState Drive(VehicleInputs in, int steps, VehicleState s = {0, 0, 0, 10}) {
    for (int i = 0; i < steps; ++i) s = AdvanceVehicle(s, in, 0.01);
    return s;
}

TEST(VehicleModel, PositiveSteeringTurnsLeftAndNegativeRight) {
    EXPECT_GT(Drive({0, 0, 0.5f}, 100).heading, 0.1);
    EXPECT_GT(Drive({0, 0, 0.5f}, 100).y, 0.5);
    EXPECT_LT(Drive({0, 0, -0.5f}, 100).heading, -0.1);
    EXPECT_NEAR(Drive({0, 0, 0}, 100).y, 0, 1e-12);
}

TEST(VehicleModel, BrakeStopsTheCarButNeverReversesIt) {
    const VehicleState s = Drive({0, 1, 0}, 500);
    EXPECT_EQ(s.speed, 0);
    EXPECT_GT(s.x, 0);
    EXPECT_GT(Drive({1, 0, 0}, 100).speed, 10);
}

TEST(VehicleModel, InputsOutOfRangeAreLimitedAndNonFiniteOnesIgnored) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const VehicleState limited = Drive({5, 0, 3}, 100);
    const VehicleState full = Drive({1, 0, 1}, 100);
    EXPECT_DOUBLE_EQ(limited.heading, full.heading);
    EXPECT_DOUBLE_EQ(limited.speed, full.speed);
    const VehicleState odd = Drive({nan, inf, -inf}, 100);
    const VehicleState idle = Drive({0, 0, 0}, 100);
    EXPECT_DOUBLE_EQ(odd.x, idle.x);
    EXPECT_DOUBLE_EQ(odd.heading, idle.heading);
    EXPECT_TRUE(std::isfinite(odd.x) && std::isfinite(odd.y));
}

// A scenario may spawn a car at any finite speed: its state stays numbers
// (the mean of two speeds near the largest double must not overflow).
TEST(VehicleModel, AHugeFiniteSpeedStaysANumber) {
    const VehicleState s = Drive({1, 0, 0.5f}, 1, {0, 0, 0, 1e308});
    for (const double v : {s.x, s.y, s.heading, s.speed}) EXPECT_TRUE(std::isfinite(v)) << v;
}

}  // namespace
