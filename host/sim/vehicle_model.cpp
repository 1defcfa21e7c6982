/*
 * Moves the car one time step on: the limited inputs give the new speed, and the mean of old and
 * new speed then turns and shifts the car.
 */
#include "vehicle_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double Limited(float value, double low, double high) {
    // Tested before the clamp, which would hand a NaN straight back and turn an infinity into full
    // input.
    if (!std::isfinite(value)) return 0;
    return std::clamp(static_cast<double>(value), low, high);
}

}  // namespace

VehicleState AdvanceVehicle(const VehicleState& s, const VehicleInputs& in, double dt, const VehicleParameters& p) {
    const double throttle = Limited(in.throttle, 0, 1);
    const double brake = Limited(in.brake, 0, 1);
    const double wheelAngle = Limited(in.steering, -1, 1) * p.maxWheelAngle;

    VehicleState next = s;
    double speed = s.speed + (throttle * p.maxAcceleration - p.drag * s.speed) * dt;
    // Braking takes speed away but never drives the car backwards.
    speed = std::max(0.0, speed - brake * p.maxDeceleration * dt);
    const double mean = 0.5 * s.speed + 0.5 * speed;  // no overflow near the largest double
    next.heading = std::remainder(s.heading + mean / p.wheelbase * std::tan(wheelAngle) * dt, 2 * std::numbers::pi);
    // Uses the heading already turned in this step, so it must come after that line.
    next.x = s.x + mean * std::cos(next.heading) * dt;
    next.y = s.y + mean * std::sin(next.heading) * dt;
    next.speed = speed;
    return next;
}
