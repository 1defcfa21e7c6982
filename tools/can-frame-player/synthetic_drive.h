// A synthetic drive: the traffic of a car's bus with no car. A 30-second
// cycle of steering sweeps (up to 420 degrees either way) with throttle and
// brake phases, repeated for as long as asked, on all nine identifiers the
// bridge decodes, each at its own period:
//
//   id     period  carries (as the bridge decodes it)
//   0x264  10 ms   steering angle, d[3..4] = (angle + 780) * 10 high byte first;
//                  steering rate, d[2] = |rate| / 4 (deg/s)
//   0x120  10 ms   the same angle * 10 and signed rate (deg/s), 16-bit low byte first
//   0x279  20 ms   throttle, d[0] = percent / 0.392
//   0x28C  20 ms   brake pressure, d[1] = bar * 10
//   0x268  20 ms   two slowly varying values between 35 and 45
//   0x260  20 ms   vehicle speed in m/s (0 to 28)
//   0x3B6  50 ms   lateral acceleration in g (0 to 0.9)
//   0x605  100 ms  two odometer-style counters: raw counts of metres and of tens of metres (decoded ×0.1)
//   0x601  100 ms  position, latitude and longitude * 1e7, 32-bit low byte first
//
// 0x268, 0x260 and 0x3B6 keep only bits 0, 3 and 6 of their high bytes; the
// values above stay where those bits are all the high byte needs, so the
// bridge decodes what was meant. The drive is deterministic: the same call
// sequence gives the same frames.
#pragma once

#include <cstdint>

#include "can/can_frame.h"

// The driver's inputs at time t (seconds since the start of the drive).
struct DriverInputs {
    double steeringDeg;   // + left
    double steeringRate;  // deg/s
    double throttlePct;
    double brakeBar;
};
DriverInputs DriverInputsAt(double t);

inline constexpr double kDriveCycleSeconds = 30.0;

// What the nine identifiers carry at one moment, in the units the bridge
// decodes them to.
struct BusValues {
    // Steering on 0x264 and 0x120 (0x264 carries only the rate's size),
    // throttle on 0x279, brake on 0x28C.
    DriverInputs driver{};
    double signal268a = 0;    // 0x268
    double signal268b = 0;
    double speed = 0;         // 0x260
    double signal3B6 = 0;     // 0x3B6
    double signal605a = 0;    // 0x605, counted in tenths modulo 6553.6
    double signal605b = 0;
    double latitude = 0;      // 0x601, degrees
    double longitude = 0;
};

// The data frame of identifier id (one of the nine) that carries v: eight
// bytes, a standard identifier, at time 0; each value is rounded to its nearest raw count and held to the range of
// its bytes. Another identifier gets eight zero bytes.
CanFrame EncodeFrame(std::uint32_t id, const BusValues& v);

class SyntheticDrive {
public:
    SyntheticDrive();
    // The next frame in time order (its time since the start of the
    // drive); the drive never ends.
    CanFrame Next();

private:
    void AdvanceTo(std::int64_t timeUs);
    CanFrame Encode(std::size_t slot, std::int64_t timeUs) const;

    static constexpr std::size_t kIds = 9;
    std::int64_t due_[kIds];
    std::int64_t simulatedUs_ = 0;
    double speed_ = 0;      // m/s
    double distance_ = 0;   // m
    double heading_ = 0;    // rad, 0 = north
    double latitude_ = 31.2304;
    double longitude_ = 121.4737;
    double lateralG_ = 0;
};
