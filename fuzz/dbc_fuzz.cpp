// Arbitrary bytes through the vehicle profile path: "DBC \0 PROFILE \0
// FRAMES". The DBC text is read; what it gives must keep the reader's
// promises (identifiers in range, every signal inside its message, every
// multiplexed signal selected by a multiplexor of its message on a path
// that ends). The profile text is read and, with the DBC,
// compiled. The frames (4 bytes identifier, a flags byte, a length byte,
// the data) go through a lookup over the DBC's first signals, checked
// against each signal's value worked out from the DBC directly, and through
// the compiled profile, as a whole frame and as canReadWait hands it out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vehicle/dbc.h"
#include "vehicle/frame_lookup.h"
#include "vehicle/profile.h"

using namespace vehicle;

namespace {

constexpr std::size_t kMaxTargets = 64;

// Searching backwards from position 0 can match only at the very start, so the rest of a long text
// is not scanned.
bool StartsWith(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

// NaN differs from itself under ==, so two NaN results are counted as equal here; otherwise a
// float signal holding NaN bits would trap on a correct decode.
bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void CheckDbc(const Dbc& dbc) {
    // Warnings: one line each, with their place; the first ones kept, all counted.
    if (dbc.warnings.size() > kMaxDbcWarnings || dbc.warningCount < dbc.warnings.size()) __builtin_trap();
    for (const std::string& w : dbc.warnings)
        if (!StartsWith(w, "t.dbc:") || w.find('\n') != std::string::npos || w.size() > 4096) __builtin_trap();
    for (const DbcLeftOut& m : dbc.leftOut)
        if (!StartsWith(m.warning, "t.dbc:") || m.warning.find(" left out") == std::string::npos) __builtin_trap();
    std::size_t labels = 0;
    for (const DbcMessage& m : dbc.messages) {
        if (m.extended ? m.id > 0x1FFFFFFF : m.id > 0x7FF) __builtin_trap();
        if (m.length > kFdMaxData || (m.length > kClassicMaxData && !FdLengthValid(m.length))) __builtin_trap();
        if (dbc.Message(m.name) == nullptr) __builtin_trap();
        for (const DbcSignal& s : m.signals) {
            if (s.field.length < 1 || s.field.length > 64 || s.field.BytesNeeded() > m.length) __builtin_trap();
            if (s.type == ValueType::Float32 && s.field.length != 32) __builtin_trap();
            if (s.type == ValueType::Float64 && s.field.length != 64) __builtin_trap();
            if (m.Signal(s.name) == nullptr) __builtin_trap();
            // A multiplexed signal is selected by a multiplexor of its
            // message, at sorted apart values, on a path that ends.
            if (s.muxValue >= 0 && s.multiplexedBy < 0) __builtin_trap();
            if (s.multiplexedBy >= 0 && s.muxValue < 0 && !s.multiplexor) __builtin_trap();
            if (s.multiplexedBy >= 0 && s.muxRanges.empty()) __builtin_trap();
            for (std::size_t i = 0; i < s.muxRanges.size(); ++i)
                if (s.muxRanges[i].low > s.muxRanges[i].high || s.muxRanges[i].low < 0 ||
                    (i > 0 && s.muxRanges[i].low <= s.muxRanges[i - 1].high + 1))
                    __builtin_trap();
            std::size_t steps = 0;
            for (const DbcSignal* p = &s; p->multiplexedBy >= 0; p = &m.signals[static_cast<std::size_t>(p->multiplexedBy)]) {
                if (static_cast<std::size_t>(p->multiplexedBy) >= m.signals.size() ||
                    !m.signals[static_cast<std::size_t>(p->multiplexedBy)].multiplexor || ++steps > m.signals.size())
                    __builtin_trap();
            }
            // A value table: one label per raw value, by value (Choice's binary search).
            for (std::size_t c = 1; c < s.choices.size(); ++c)
                if (s.choices[c - 1].first >= s.choices[c].first) __builtin_trap();
            labels += s.choices.size();
        }
    }
    if (labels > std::size_t{1} << 18) __builtin_trap();
}

struct Frame {
    CanFrame whole;
    CanFrameEntry entry;
};

// The next frame out of `bytes`; false when too few are left.
bool NextFrame(std::string_view& bytes, Frame& f) {
    // The header takes six bytes: four of identifier, one of flags, one of length.
    if (bytes.size() < 6) return false;
    std::uint32_t id = 0;
    std::memcpy(&id, bytes.data(), 4);
    const auto bits = static_cast<std::uint8_t>(bytes[4]);
    // The remainder brings any byte into 0 to kFdMaxData, so the copy below cannot overrun the
    // frame's data.
    std::uint32_t length = static_cast<std::uint8_t>(bytes[5]) % (kFdMaxData + 1);
    bytes.remove_prefix(6);
    // A frame cut short by the end of the input keeps the bytes that are there, and its length
    // shrinks to match.
    length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(bytes.size()));
    // The caller reuses one Frame for the whole input, so the previous frame's contents are
    // cleared before the new, perhaps shorter, data goes in.
    f = Frame{};
    f.whole.id = id;
    // The low five bits choose the flags independently: 0x05, for example, gives an extended
    // remote frame.
    f.whole.flags = (bits & 1 ? canMSG_EXT : canMSG_STD) | (bits & 2 ? canFDMSG_FDF : 0) |
                    (bits & 4 ? canMSG_RTR : 0) | (bits & 8 ? canMSG_ERROR_FRAME : 0) | (bits & 16 ? canFDMSG_BRS : 0);
    f.whole.dlc = length;
    std::memcpy(f.whole.data, bytes.data(), length);
    bytes.remove_prefix(length);
    f.entry = ToCanFrameEntry(f.whole, 0);
    return true;
}

// What the lookup must yield for `target` from a frame whose first
// `available` bytes are at hand: the value, or nothing.
bool Expected(const Dbc& dbc, const SignalTarget& target, std::uint32_t id, std::uint32_t flags, std::uint32_t dlc,
              const std::uint8_t* data, std::uint32_t available, double& value) {
    const DbcMessage& m = dbc.messages[target.message];
    const DbcSignal& s = m.signals[target.signal];
    if (flags & (canMSG_RTR | canMSG_ERROR_FRAME)) return false;
    const bool extended = (flags & canMSG_EXT) != 0;
    if (extended != m.extended || (extended ? (id & 0x1FFFFFFF) : id) != m.id) return false;
    const std::uint32_t bytes = std::min({dlc, available, kFdMaxData});
    if (s.field.BytesNeeded() > bytes) return false;
    for (const DbcSignal* p = &s; p->multiplexedBy >= 0;) {
        const DbcSignal& mux = m.signals[static_cast<std::size_t>(p->multiplexedBy)];
        if (mux.field.BytesNeeded() > bytes) return false;
        // The raw value as its type: a negative one selects nothing.
        const std::uint64_t raw = ExtractBits(mux.field, data);
        const bool negative = mux.type == ValueType::Signed && (raw >> (mux.field.length - 1)) != 0;
        if (negative || raw > 0x7FFFFFFFFFFFFFFFu || !p->SelectedAt(static_cast<std::int64_t>(raw))) return false;
        p = &mux;
    }
    value = SignalValue(s, data);
    return true;
}

void CheckLookup(const Dbc& dbc, const FrameLookup& lookup, const std::vector<SignalTarget>& targets,
                 std::uint32_t id, std::uint32_t flags, std::uint32_t dlc, const std::uint8_t* data,
                 std::uint32_t available) {
    // The extra element keeps the buffer non-empty even when the lookup can yield no values.
    std::vector<SlotValue> out(lookup.MaxValuesPerFrame() + 1);
    const std::size_t n = lookup.Decode(id, flags, dlc, data, available, out.data());
    if (n > lookup.MaxValuesPerFrame()) __builtin_trap();
    std::vector<bool> yielded(targets.size(), false);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t slot = out[i].slot;
        // The range test must come first, since it guards the index into yielded; a slot reported
        // twice also traps.
        if (slot >= targets.size() || yielded[slot]) __builtin_trap();
        yielded[slot] = true;
    }
    // The order of the decoded values is left open: each search starts again from the front, and
    // it ends because yielded has already shown that the slot is present.
    std::size_t at = 0;
    for (std::size_t slot = 0; slot < targets.size(); ++slot) {
        double value = 0;
        const bool expected = Expected(dbc, targets[slot], id, flags, dlc, data, available, value);
        if (expected != yielded[slot]) __builtin_trap();
        if (!expected) continue;
        while (out[at].slot != slot) ++at;
        if (!SameValue(out[at].value, value)) __builtin_trap();
        at = 0;
    }
}

void CheckReading(const VehicleProfile& profile, const ProfileReading& r) {
    std::uint32_t named = 0;
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot)
        if (profile.Settings().Named(slot).Given()) named |= 1u << slot;
    if ((r.updated | r.notFinite) & ~named) __builtin_trap();
    if (r.updated & r.notFinite) __builtin_trap();
    // A value taken, and the input it publishes, are finite as floats.
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot)
        if ((r.updated >> slot & 1) &&
            (!FloatHolds(r.value[slot]) || !FloatHolds(Input(profile.Settings(), slot, r.value[slot]))))
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // find gives npos when there is no NUL, and min turns that into the size, so a missing
    // separator leaves the later parts empty. "A\0B\0CC" splits into "A", "B" and "CC".
    const std::size_t end1 = std::min(input.find('\0'), size);
    const std::string dbcText(input.substr(0, end1));
    std::string_view rest = end1 < size ? input.substr(end1 + 1) : std::string_view();
    const std::size_t end2 = std::min(rest.find('\0'), rest.size());
    const std::string profileText(rest.substr(0, end2));
    std::string_view frameBytes = end2 < rest.size() ? rest.substr(end2 + 1) : std::string_view();

    Dbc dbc;
    std::string error;
    if (!ParseDbc(dbcText, "t.dbc", dbc, error)) {
        // A refusal must name the file it was given and stay a single line of bounded size.
        if (!StartsWith(error, "t.dbc:") || error.size() > 4096 || error.find('\n') != std::string::npos)
            __builtin_trap();
        return 0;
    }
    CheckDbc(dbc);

    // A lookup over the first signals, in the DBC's order.
    std::vector<SignalTarget> targets;
    // A target's position in this list is its slot number in the lookup's output. With 40 signals
    // per message, the first gives 40 targets and the second the remaining 24.
    for (std::size_t m = 0; m < dbc.messages.size() && targets.size() < kMaxTargets; ++m)
        for (std::size_t s = 0; s < dbc.messages[m].signals.size() && targets.size() < kMaxTargets; ++s)
            targets.push_back({m, s});
    FrameLookup lookup;
    if (!lookup.Build(dbc, targets, error)) __builtin_trap();  // every target is in range

    Profile settings;
    VehicleProfile profile;
    bool compiled = false;
    if (ParseProfile(profileText, "p.profile", settings, error)) {
        // Whatever a profile says, one that reads must name the three driving inputs and have full
        // scales that can be divided by.
        if (!settings.steering.Given() || !settings.throttle.Given() || !settings.brake.Given() ||
            settings.record.size() > kMaxRecordSignals || settings.steeringFullScale == 0 ||
            !std::isfinite(settings.steeringFullScale) || settings.throttleFullScale == 0 ||
            settings.brakeFullScale == 0)
            __builtin_trap();
        // A profile that reads may still fail against this DBC; the frames then go through the
        // plain lookup only.
        compiled = profile.Compile(settings, dbc, error);
        if (!compiled && !StartsWith(error, "p.profile:")) __builtin_trap();
    } else if (!StartsWith(error, "p.profile:")) {
        __builtin_trap();
    }

    Frame f;
    for (int frames = 0; frames < 64 && NextFrame(frameBytes, f); ++frames) {
        const CanFrame& w = f.whole;
        CheckLookup(dbc, lookup, targets, w.id, w.flags, w.dlc, w.data, kFdMaxData);
        const CanFrameEntry& e = f.entry;
        // The entry offers only its own data array, so signals beyond it are expected to yield
        // nothing even if dlc covers them.
        CheckLookup(dbc, lookup, targets, static_cast<std::uint32_t>(e.id), e.flags, e.dlc, e.data, sizeof e.data);
        if (!compiled) continue;
        ProfileReading reading;
        if (profile.Decode(w, reading) != (reading.updated != 0)) __builtin_trap();
        CheckReading(profile, reading);
        // The same reading is passed again, so update bits left over from the whole frame would
        // trap when the entry yields nothing.
        if (profile.Decode(e, reading) != (reading.updated != 0)) __builtin_trap();
        CheckReading(profile, reading);
    }
    return 0;
}
