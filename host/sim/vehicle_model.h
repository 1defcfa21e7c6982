// A kinematic bicycle model: enough to see a car speed up, brake and turn.
//
// Inputs are the driving inputs as a plug-in leaves them: throttle and brake
// 0..1, steering -1..1 (positive turns left, counter-clockwise). Values out
// of range are limited and values that are not finite count as 0, so that
// whatever a plug-in writes, the car stays on the map.
#pragma once

struct VehicleState {
    double x = 0;        // m, east
    double y = 0;        // m, north
    double heading = 0;  // rad, counter-clockwise from east
    double speed = 0;    // m/s, never negative (no reverse gear)
};

struct VehicleInputs {
    float throttle = 0;
    float brake = 0;
    float steering = 0;
};

struct VehicleParameters {
    double wheelbase = 2.7;        // m
    double maxWheelAngle = 0.55;   // rad at steering = 1
    double maxAcceleration = 3.0;  // m/s^2 at full throttle
    double maxDeceleration = 8.0;  // m/s^2 at full brake
    double drag = 0.05;            // 1/s, speed-proportional losses
};

VehicleState AdvanceVehicle(const VehicleState& state, const VehicleInputs& inputs, double dt,
                            const VehicleParameters& p = {});
