// A small vehicle for the tests of Velmar with a profile: a DBC of four
// messages (one of them CAN FD, 64 bytes) and a profile that names five of
// their signals, written into a folder of the test's own.
//
//   0x123 SteeringSensor  SteerAngle  bytes 0-1, signed, 0.1 deg
//                         SteerRate   bytes 2-3, 1 deg/s
//   0x200 Pedals          AccelPos    byte 0, 0.5 %
//                         BrakeSwitch bit 8
//   0x300 Brakes          Pressure    bytes 0-1, signed, 0.01 bar
//                         Temp        bytes 2-3, signed, 0.1 degC
//   0x400 Body (FD, 64)   Odo         bytes 40-43, 0.1 km
//
// steering full scale -540 (the sign flips), throttle 100, brake 60;
// palstance SteerRate; record Temp, BrakeSwitch, Odo.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace test_van {

inline constexpr char kDbc[] = R"(VERSION ""
BU_: Gateway
BO_ 291 SteeringSensor: 8 Gateway
 SG_ SteerAngle : 0|16@1- (0.1,0) [-780|780] "deg" Vector__XXX
 SG_ SteerRate : 16|16@1+ (1,0) [0|1000] "deg/s" Vector__XXX
BO_ 512 Pedals: 8 Gateway
 SG_ AccelPos : 0|8@1+ (0.5,0) [0|100] "%" Vector__XXX
 SG_ BrakeSwitch : 8|1@1+ (1,0) [0|1] "" Vector__XXX
BO_ 768 Brakes: 8 Gateway
 SG_ Pressure : 0|16@1- (0.01,0) [-100|200] "bar" Vector__XXX
 SG_ Temp : 16|16@1- (0.1,0) [-40|200] "deg C" Vector__XXX
BO_ 1024 Body: 64 Gateway
 SG_ Odo : 320|32@1+ (0.1,0) [0|0] "km" Vector__XXX
)";

inline constexpr char kProfile[] = R"(# the test van
dbc = van.dbc
steering = SteeringSensor.SteerAngle
steering-full-scale = -540
throttle = Pedals.AccelPos
throttle-full-scale = 100
brake = Brakes.Pressure
brake-full-scale = 60
palstance = SteeringSensor.SteerRate
record = Brakes.Temp, Pedals.BrakeSwitch, Body.Odo
)";

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Writes van.dbc and `name` (the profile, `profile` as its text) into
// `dir`; the profile's path.
inline std::string Write(const std::filesystem::path& dir, const std::string& profile = kProfile,
                         const std::string& name = "van.profile", const std::string& dbc = kDbc) {
    WriteText(dir / "van.dbc", dbc);
    WriteText(dir / name, profile);
    return (dir / name).generic_string();
}

}  // namespace test_van
