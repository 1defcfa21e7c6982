/*
 * Merges nine periodic frame schedules into one stream in time order, fed by a small car model.
 * Next() picks the schedule due soonest, advances the model to that moment and then encodes, so
 * speed and position in a frame belong to its own time stamp. Driver inputs are a pure function of
 * time, while speed, distance, heading and position build up in the object step by step.
 * EncodeFrame() keeps no state and works without the drive.
 */
#include "synthetic_drive.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

struct IdSlot {
    std::uint32_t id;
    std::int64_t periodUs;
    std::int64_t offsetUs;  // staggered, as ECUs on one bus are
};
// due_ runs parallel to this table by index, so it needs kIds rows. The offsets differ within 10
// ms and each period is a multiple of 10 ms, so no two frames fall on the same time.
constexpr IdSlot kSlots[] = {
    {0x264, 10000, 0},     {0x120, 10000, 5000},  {0x279, 20000, 1000},
    {0x28C, 20000, 2000},  {0x268, 20000, 3000},  {0x260, 20000, 4000},
    {0x3B6, 50000, 6000},  {0x605, 100000, 7000}, {0x601, 100000, 8000},
};

// Piecewise-linear phases of one cycle: {start s, value at start}; the value
// ramps linearly to the next row's.
struct Knot {
    double t;
    double value;
};
// Times must ascend for Interpolate(). The last row sits at the cycle's length with the first
// row's value, so the pedal does not jump when the cycle restarts.
constexpr Knot kThrottle[] = {
    {0, 0}, {2, 0}, {8, 60}, {9, 30}, {12, 30}, {12.5, 0}, {17, 0},
    {19, 80}, {23, 40}, {23.5, 0}, {30, 0},
};
constexpr Knot kBrake[] = {
    {0, 0}, {13, 0}, {14, 12}, {16, 12}, {16.5, 0}, {25, 0}, {26, 20}, {29, 20}, {29.5, 0}, {30, 0},
};

// Finds the first knot at or after t and blends from the one before it: throttle at 5 s lies
// halfway between {2, 0} and {8, 60}, giving 30. Past the last knot its value holds.
template <std::size_t N>
double Interpolate(const Knot (&knots)[N], double t) {
    for (std::size_t i = 1; i < N; ++i) {
        if (t <= knots[i].t) {
            const double span = knots[i].t - knots[i - 1].t;
            const double f = span > 0 ? (t - knots[i - 1].t) / span : 1.0;
            return knots[i - 1].value + f * (knots[i].value - knots[i - 1].value);
        }
    }
    return knots[N - 1].value;
}

// Limits before rounding, so a value far out of range cannot overflow the conversion to int.
int Clamp(double v, int lo, int hi) { return static_cast<int>(std::lround(std::clamp(v, double(lo), double(hi)))); }

void PutHighFirst(std::uint8_t* d, int raw) {
    d[0] = static_cast<std::uint8_t>((raw >> 8) & 0xFF);
    d[1] = static_cast<std::uint8_t>(raw & 0xFF);
}
// A negative value goes out as two's complement: -10 becomes F6 FF.
void PutLowFirst16(std::uint8_t* d, int raw) {
    d[0] = static_cast<std::uint8_t>(raw & 0xFF);
    d[1] = static_cast<std::uint8_t>((raw >> 8) & 0xFF);
}
void PutLowFirst32(std::uint8_t* d, std::int32_t raw) {
    const auto u = static_cast<std::uint32_t>(raw);
    for (int i = 0; i < 4; ++i) d[i] = static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF);
}

double SteeringAt(double c) {
    // A slow sweep for the wheel: straight for the first second, then left
    // and right through up to 420 degrees, every 12 seconds.
    const double envelope = std::clamp((c - 1.0) / 2.0, 0.0, 1.0);
    // The envelope grows from 0 at 1 s to 1 at 3 s, so the sweep builds up gently; the first full
    // 420 degrees comes at 4 s.
    return 420.0 * envelope * std::sin(2 * std::numbers::pi / 12.0 * (c - 1.0));
}

}  // namespace

DriverInputs DriverInputsAt(double t) {
    const double c = std::fmod(t, kDriveCycleSeconds);
    constexpr double h = 1e-3;
    // Central difference over 2 ms. The samples may fall just outside the cycle, where
    // SteeringAt() is still defined, so they need no wrapping.
    const double rate = (SteeringAt(c + h) - SteeringAt(c - h)) / (2 * h);
    return {SteeringAt(c), rate, Interpolate(kThrottle, c), Interpolate(kBrake, c)};
}

SyntheticDrive::SyntheticDrive() {
    for (std::size_t i = 0; i < kIds; ++i) due_[i] = kSlots[i].offsetUs;
}

CanFrame SyntheticDrive::Next() {
    std::size_t slot = 0;
    for (std::size_t i = 1; i < kIds; ++i)
        if (due_[i] < due_[slot]) slot = i;
    const std::int64_t t = due_[slot];
    due_[slot] += kSlots[slot].periodUs;
    // Must come before Encode(), which reads the speed, distance and position left by this step.
    AdvanceTo(t);
    return Encode(slot, t);
}

void SyntheticDrive::AdvanceTo(std::int64_t timeUs) {
    // A plain point-mass car: throttle pushes, brake and drag hold back.
    constexpr std::int64_t kStepUs = 1000;
    // Stops exactly at timeUs, shortening the last step if needed; a time already reached changes
    // nothing.
    while (simulatedUs_ < timeUs) {
        const std::int64_t step = std::min(kStepUs, timeUs - simulatedUs_);
        const double dt = static_cast<double>(step) / 1e6;
        const DriverInputs in = DriverInputsAt(static_cast<double>(simulatedUs_) / 1e6);
        const double accel = 0.06 * in.throttlePct - 0.45 * in.brakeBar - 0.015 * speed_ * speed_ / 10.0;
        // The lower limit keeps the brake from driving the car backwards. The upper one keeps the
        // raw speed on 0x260 at 498 or less, within its 9 bits.
        speed_ = std::clamp(speed_ + accel * dt, 0.0, 28.0);
        distance_ += speed_ * dt;
        // Bicycle model: 2.7 m wheelbase, steering ratio 15.
        const double wheel = in.steeringDeg / 15.0 * std::numbers::pi / 180.0;
        const double yawRate = speed_ / 2.7 * std::tan(wheel);
        heading_ += yawRate * dt;
        // The cap of 0.9 gives a raw count of 483 on 0x3B6, also within 9 bits.
        lateralG_ = std::min(std::abs(speed_ * yawRate) / 9.81, 0.9);
        constexpr double kMetresPerDegree = 111320.0;
        latitude_ += speed_ * std::cos(heading_) * dt / kMetresPerDegree;
        longitude_ +=
            speed_ * std::sin(heading_) * dt / (kMetresPerDegree * std::cos(latitude_ * std::numbers::pi / 180.0));
        simulatedUs_ += step;
    }
}

CanFrame EncodeFrame(std::uint32_t id, const BusValues& v) {
    CanFrame f;
    f.id = id;
    f.flags = canMSG_STD;
    f.dlc = 8;
    const DriverInputs& in = v.driver;
    std::uint8_t* d = f.data;
    switch (id) {
    case 0x264:
        d[2] = static_cast<std::uint8_t>(Clamp(std::abs(in.steeringRate) / 4.0, 0, 255));
        // The added 780 keeps the count positive for left and right alike: straight ahead is 7800,
        // sent as 1E 78.
        PutHighFirst(d + 3, Clamp((in.steeringDeg + 780.0) * 10.0, 0, 65535));
        break;
    case 0x120:
        PutLowFirst16(d, Clamp(in.steeringDeg * 10.0, -32768, 32767));
        PutLowFirst16(d + 2, Clamp(in.steeringRate, -32768, 32767));
        break;
    case 0x279:
        // Full throttle gives 255.1, which is held to 255.
        d[0] = static_cast<std::uint8_t>(Clamp(in.throttlePct / 0.392, 0, 255));
        break;
    case 0x28C:
        d[1] = static_cast<std::uint8_t>(Clamp(in.brakeBar * 10.0, 0, 255));
        break;
    case 0x268:
        PutHighFirst(d + 1, Clamp((v.signal268a + 21.593) / 0.0271267, 0, 65535));
        PutHighFirst(d + 4, Clamp((v.signal268b + 21.593) / 0.0271267, 0, 65535));
        break;
    case 0x260:
        PutHighFirst(d + 4, Clamp(v.speed / 0.05625, 0, 511));
        break;
    case 0x3B6:
        PutHighFirst(d, Clamp((v.signal3B6 + 0.13) / 0.0021326, 0, 511));
        break;
    case 0x605:
        // Masked rather than clamped, so the counter wraps to 0 after 65535 instead of sticking
        // there.
        PutLowFirst16(d, static_cast<int>(std::llround(v.signal605a * 10.0) & 0xFFFF));
        PutLowFirst16(d + 2, static_cast<int>(std::llround(v.signal605b * 10.0) & 0xFFFF));
        break;
    case 0x601:
        PutLowFirst32(d, static_cast<std::int32_t>(std::lround(v.latitude * 1e7)));
        PutLowFirst32(d + 4, static_cast<std::int32_t>(std::lround(v.longitude * 1e7)));
        break;
    default:
        break;
    }
    return f;
}

CanFrame SyntheticDrive::Encode(std::size_t slot, std::int64_t timeUs) const {
    const double t = static_cast<double>(timeUs) / 1e6;
    BusValues v;
    v.driver = DriverInputsAt(t);
    // Between 35 and 45 the raw count's high byte is 8 or 9.
    v.signal268a = 40.0 + 5.0 * std::sin(2 * std::numbers::pi * t / 17.0);
    v.signal268b = 40.0 + 5.0 * std::cos(2 * std::numbers::pi * t / 23.0);
    v.speed = speed_;
    v.signal3B6 = lateralG_;
    // Whole metres and whole tens of metres, as raw counts.
    const auto metres = static_cast<std::int64_t>(distance_);
    // Dividing by 10 here undoes the encoder's factor of 10: at 1234.5 m the raw counts are 1234
    // and, for tens of metres, 123.
    v.signal605a = static_cast<double>(metres) / 10.0;
    v.signal605b = static_cast<double>(metres / 10) / 10.0;
    v.latitude = latitude_;
    v.longitude = longitude_;
    CanFrame f = EncodeFrame(kSlots[slot].id, v);
    f.timeUs = timeUs;
    return f;
}
