/*
 * Picks the vehicle profile path; an unset variable becomes an empty string, so unset and empty
 * both fall through to the stored path.
 */
#include "settings/vehicle_choice.h"

#include <cstdlib>

std::string VehicleProfileFromEnvironment() {
    const char* value = std::getenv(kVehicleProfileVariable);
    return value != nullptr ? std::string(value) : std::string();
}

VehicleProfileChoice ChooseVehicleProfile(const std::string& stored) {
    if (std::string env = VehicleProfileFromEnvironment(); !env.empty()) return {std::move(env), true};
    return {stored, false};
}
