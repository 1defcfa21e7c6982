// Which vehicle profile Velmar decodes with (vehicle/profile.h): the file
// VELMAR_VEHICLE_PROFILE names wins; else the one stored as [Vehicle]
// Profile beside the CAN choice (CanSettings); else none, and the
// built-in table of nine identifiers decodes (decoder/decode_frame.h).
// An empty value stands for none in both places.
#pragma once

#include <string>

inline constexpr char kVehicleProfileVariable[] = "VELMAR_VEHICLE_PROFILE";

struct VehicleProfileChoice {
    std::string path;    // empty: the built-in table
    bool fromEnvironment = false;
};

// The stored path as it is (`stored`, possibly empty) against the
// environment variable (read now).
VehicleProfileChoice ChooseVehicleProfile(const std::string& stored);

// The environment variable's value, empty when unset.
std::string VehicleProfileFromEnvironment();
