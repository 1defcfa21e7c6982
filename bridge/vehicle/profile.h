// A vehicle profile: which DBC signals feed steering, throttle, brake,
// palstance and up to eight further record signals, and the full scales
// that turn them into the shared record's inputs.
//
//   dbc = van.dbc                         # relative to the profile's folder
//   steering = SteeringSensor.SteerAngle  # Message.Signal in the DBC
//   steering-full-scale = 540             # the value that publishes SteeringAngle 1
//   throttle = Pedals.AccelPos
//   throttle-full-scale = 100
//   brake = Brakes.Pressure
//   brake-full-scale = 60
//   palstance = SteeringSensor.SteerRate  # optional
//   record = Brakes.Temp, Pedals.BrakeSwitch   # optional, up to 8
//
// The lines follow the rules of our config files (cli/config_lines.h).
// dbc, steering, throttle and brake and their full scales are required; a
// full scale is a finite, normal (so non-zero, not subnormal) number
// (negative: the sign flips).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vehicle/dbc.h"
#include "vehicle/frame_lookup.h"

namespace vehicle {

// What one frame can update, by slot.
enum Slot : std::uint32_t { kSteering = 0, kPalstance, kThrottle, kBrake, kFirstRecord };
inline constexpr std::size_t kMaxRecordSignals = 8;
inline constexpr std::size_t kSlotCount = kFirstRecord + kMaxRecordSignals;

// A profile file is small: larger ones are refused unread.
inline constexpr std::size_t kMaxProfileBytes = 64 * 1024;
inline constexpr std::size_t kMaxDbcBytes = 32 * 1024 * 1024;

struct SignalName {
    std::string message;
    std::string signal;
    int line = 0;  // of the profile line that names it; 0: not given
    bool Given() const { return line != 0; }
    std::string Text() const { return message + "." + signal; }
};

struct Profile {
    std::string fileName;
    std::string dbc;      // as written
    std::string dbcPath;  // relative to the profile's folder
    int dbcLine = 0;
    SignalName steering, palstance, throttle, brake;
    std::vector<SignalName> record;
    double steeringFullScale = 0, throttleFullScale = 0, brakeFullScale = 0;

    // The signal feeding `slot` (not Given() when none does).
    SignalName Named(std::uint32_t slot) const;
};

// Reads profile text (no files): false with `error` ("FILE:LINE: why").
bool ParseProfile(const std::string& text, const std::string& fileName, Profile& profile, std::string& error,
                  std::vector<std::string>* warnings = nullptr);

// The shared record's inputs: steering / full scale, not limited; a pedal
// / full scale, at most 1 (nothing limits from below).
inline double SteeringInput(const Profile& p, double steering) { return steering / p.steeringFullScale; }
inline double PedalInput(double value, double fullScale) {
    const double x = value / fullScale;
    return x > 1 ? 1 : x;
}
// What a slot's value publishes: the input for steering, throttle and
// brake; the value itself for the others.
inline double Input(const Profile& p, std::uint32_t slot, double value) {
    switch (slot) {
        case kSteering: return SteeringInput(p, value);
        case kThrottle: return PedalInput(value, p.throttleFullScale);
        case kBrake: return PedalInput(value, p.brakeFullScale);
        default: return value;
    }
}
// Whether a 32-bit float holds `v` once rounded: not NaN, an infinity, or
// beyond the largest float (a conversion of such a double is undefined).
inline bool FloatHolds(double v) { return std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()); }

// What one frame gave. A value is taken only where it, and the input it
// publishes, are finite as 32-bit floats (the window, the record file and
// the shared record hold floats).
struct ProfileReading {
    std::uint32_t updated = 0;    // bit per slot
    std::uint32_t notFinite = 0;  // slots whose value or input a float cannot hold (NaN, infinite, too large): not updated
    double value[kSlotCount] = {};  // physical values, where updated
};

// A profile with its DBC, compiled.
class VehicleProfile {
  public:
    // Reads the profile at `path` and the DBC it names, checks every
    // signal it names and compiles the lookup. false with `error`. The
    // profile's own warnings and then the DBC's (as its reader kept them)
    // go to `warnings`. A profile naming a message the DBC's reader left
    // out is refused with the warning that says why.
    bool Load(const std::string& path, std::string& error, std::vector<std::string>* warnings = nullptr);
    // The same from a profile and a DBC at hand; the DBC is kept (moved in
    // by Load, so a large file is not held twice).
    bool Compile(const Profile& profile, Dbc dbc, std::string& error);

    const Profile& Settings() const { return profile_; }
    const Dbc& Database() const { return dbc_; }
    // All the warnings the DBC's reader gave (more than it keeps, maybe).
    std::size_t DbcWarningCount() const { return dbc_.warningCount; }
    // The DBC signal feeding `slot`, nullptr where none does.
    const DbcSignal* SlotSignal(std::uint32_t slot) const noexcept {
        if (slot >= signalOf_.size() || !signalOf_[slot].second) return nullptr;
        const SignalTarget& t = signalOf_[slot].first;
        return &dbc_.messages[t.message].signals[t.signal];
    }

    // Decodes one frame into `reading` (cleared first); false when the
    // frame updated nothing. Allocates nothing.
    template <class Frame>
    bool Decode(const Frame& frame, ProfileReading& reading) const noexcept {
        SlotValue values[kSlotCount];
        return Take(lookup_.Decode(frame, values), values, reading);
    }

  private:
    bool Take(std::size_t n, const SlotValue* values, ProfileReading& reading) const noexcept;
    Profile profile_;
    Dbc dbc_;
    FrameLookup lookup_;
    std::vector<std::uint32_t> slotOf_;  // the lookup's slot -> Slot
    std::vector<std::pair<SignalTarget, bool>> signalOf_;  // by Slot: its signal, whether one is named
};

// A file's text: a regular file of at most `limit` bytes; false with
// `error` (one line) otherwise.
bool ReadTextFile(const std::string& path, std::size_t limit, const std::string& what, std::string& text,
                  std::string& error);

}  // namespace vehicle
