// What the record's columns hold with a vehicle profile. The lines keep
// the built-in format (recorder.h): the time, then twelve values in
// VehicleSignals order, which a profile fills slot by slot: steering,
// palstance, throttle, brake, then its record signals in the order it
// names them; a column no signal feeds stays 0. Start record with a
// profile first appends one comment line that names the columns:
//
//   # profile van.profile: time SteeringSensor.SteerAngle[deg] - Pedals.AccelPos[%] ...\r\n
//
// "#", the profile's file name, then one word per column: "time", then
// Message.Signal with its unit in brackets (blanks in a unit become '_'),
// or "-" for a column no signal feeds. Without a profile nothing of this
// is written.
#pragma once

#include <string>

namespace vehicle {
class VehicleProfile;
}

// The comment line, CR LF included.
std::string ProfileRecordHeader(const vehicle::VehicleProfile& profile);

// "Message.Signal[unit]" of one slot, "" when no signal feeds it.
std::string SlotColumnName(const vehicle::VehicleProfile& profile, unsigned slot);

// Appends `line` whole (or not at all) to the record file.
bool AppendRecordText(const std::string& line, const char* path);
