#include "vehicle/profile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "config_lines.h"

namespace vehicle {
namespace {

// A full scale divides its signal, so it is a normal double: over a
// subnormal one (or one beyond a double's range) no reading gives an input
// a float can hold.
bool ParseFullScale(const std::string& key, const std::string& value, double& out, std::string& why) {
    const char* b = value.data();
    if (!value.empty() && value[0] == '+') ++b;
    const char* end = value.data() + value.size();
    const auto r = std::from_chars(b, end, out, std::chars_format::general);
    if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || std::isnan(out)) {
        why = key + " must be a number, not '" + ShownText(value) + "'";
        return false;
    }
    if (r.ec == std::errc() && out == 0) {
        why = key + " must not be 0 (it divides the signal)";
        return false;
    }
    if (r.ec != std::errc() || !std::isnormal(out)) {
        why = key + " must lie between 2.2250738585072014e-308 and 1.7976931348623157e+308 in magnitude, not '" +
              ShownText(value) + "' (it divides the signal)";
        return false;
    }
    return true;
}

// Splits at the only dot: "A.B" gives A and B, while "A", ".B", "A.", "A.B.C" and names with
// blanks are refused. Whether the names exist is settled in Compile, which uses the line kept here
// for its error.
bool ParseSignalName(const std::string& key, const std::string& value, int line, SignalName& out, std::string& why) {
    const std::size_t dot = value.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == value.size() ||
        value.find('.', dot + 1) != std::string::npos || value.find_first_of(" \t") != std::string::npos) {
        why = key + " must be Message.Signal (names in the DBC), not '" + ShownText(value) + "'";
        return false;
    }
    out.message = value.substr(0, dot);
    out.signal = value.substr(dot + 1);
    out.line = line;
    return true;
}

// "Did you mean": the DBC's nearest name, when at most a third of the
// typed name's letters (at least 2) differ. The work is bounded whatever
// the profile and the DBC hold: a name longer than kMaxSuggestedName gets
// no suggestion, a name whose length alone differs by more than the
// distance still of use is passed over, the distance is worked out only
// as far as it can still be of use, and at most kMaxCompared names are
// compared (a DBC rarely has that many messages, or signals in one).
constexpr std::size_t kMaxSuggestedName = 128;
constexpr std::size_t kMaxCompared = 10000;

std::size_t LengthGap(std::string_view a, std::string_view b) {
    return a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
}

// The edit distance of `typed` (at most kMaxSuggestedName long) and `name`,
// letters compared without case, where it is at most `limit`; else
// limit + 1. A cell further than `limit` from the diagonal cannot hold so
// small a distance, so each row works out only the band within it, and a
// row with nothing within `limit` ends the count.
std::size_t BoundedDistance(std::string_view typed, std::string_view name, std::size_t limit) {
    const std::size_t over = limit + 1;
    const std::size_t n = typed.size();
    if (LengthGap(typed, name) > limit) return over;
    std::array<std::size_t, kMaxSuggestedName + 1> row;  // row[j]: typed's first j letters against name's first i
    for (std::size_t j = 0; j <= n; ++j) row[j] = std::min(j, over);
    for (std::size_t i = 1; i <= name.size(); ++i) {
        const std::size_t lo = i > limit ? i - limit : 1;
        const std::size_t hi = std::min(n, i + limit);  // lo <= hi: the lengths differ by limit at most
        const int letter = std::tolower(static_cast<unsigned char>(name[i - 1]));
        std::size_t diagonal = row[lo - 1];
        row[lo - 1] = lo == 1 ? std::min(i, over) : over;  // left of the band: beyond the limit
        std::size_t least = row[lo - 1];
        for (std::size_t j = lo; j <= hi; ++j) {
            const std::size_t up = row[j];  // right of the last row's band: still its initial `over`
            const bool same = std::tolower(static_cast<unsigned char>(typed[j - 1])) == letter;
            row[j] = std::min({up + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1), over});
            diagonal = up;
            least = std::min(least, row[j]);
        }
        if (least > limit) return over;
    }
    return row[n];
}

std::string Closest(const std::string& name, const std::vector<std::string>& names) {
    if (name.size() > kMaxSuggestedName) return {};
    const std::string* best = nullptr;
    // A name is of use while nearer than the best so far; the first of
    // equally near ones stays.
    std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 3) + 1;
    std::size_t compared = 0;
    for (const std::string& n : names) {
        if (LengthGap(name, n) >= bestDistance) continue;
        if (++compared > kMaxCompared) break;
        const std::size_t d = BoundedDistance(name, n, bestDistance - 1);
        if (d < bestDistance) {
            bestDistance = d;
            best = &n;
            if (d == 0) break;
        }
    }
    return best == nullptr ? std::string{} : " (did you mean " + *best + "?)";
}

}  // namespace

// Links slot numbers to the profile's names; Compile walks the slots through it. A slot beyond the
// record list gives an empty name, as does an unlisted one below kFirstRecord, where the unsigned
// subtraction wraps to a huge number.
SignalName Profile::Named(std::uint32_t slot) const {
    switch (slot) {
        case kSteering: return steering;
        case kPalstance: return palstance;
        case kThrottle: return throttle;
        case kBrake: return brake;
        default: return slot - kFirstRecord < record.size() ? record[slot - kFirstRecord] : SignalName{};
    }
}

// Starts from a fresh Profile, so nothing from an earlier parse survives. On failure p may be
// partly filled and should not be used.
bool ParseProfile(const std::string& text, const std::string& fileName, Profile& p, std::string& error,
                  std::vector<std::string>* warnings) {
    p = Profile{};
    p.fileName = fileName;
    // Nonzero once the setting has been seen. The full scale itself could not tell a value that
    // was read from a default.
    int fullScaleLine[3] = {0, 0, 0};
    const auto apply = [&](const std::string& key, const std::string& value, int line, std::string& why) {
        if (key == "dbc") {
            p.dbc = value;
            p.dbcLine = line;
            return true;
        }
        if (key == "steering") return ParseSignalName(key, value, line, p.steering, why);
        if (key == "throttle") return ParseSignalName(key, value, line, p.throttle, why);
        if (key == "brake") return ParseSignalName(key, value, line, p.brake, why);
        if (key == "palstance") return ParseSignalName(key, value, line, p.palstance, why);
        // The comma expression notes the line first, then returns the result of the parse.
        if (key == "steering-full-scale") return fullScaleLine[0] = line, ParseFullScale(key, value, p.steeringFullScale, why);
        if (key == "throttle-full-scale") return fullScaleLine[1] = line, ParseFullScale(key, value, p.throttleFullScale, why);
        if (key == "brake-full-scale") return fullScaleLine[2] = line, ParseFullScale(key, value, p.brakeFullScale, why);
        if (key == "record") {
            // The list is built anew, so a record line replaces the entries of an earlier one
            // instead of adding to them.
            p.record.clear();
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = value.find(',', start);
                const std::string item =
                    TrimBlanks(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                // Catches an empty value, two commas in a row and a trailing comma: "A.x," leaves
                // an empty item after its last comma.
                if (item.empty()) {
                    why = "record has an empty entry (expected Message.Signal, Message.Signal, ...)";
                    return false;
                }
                SignalName n;
                if (!ParseSignalName("each record entry", item, line, n, why)) return false;
                // Compared within the list only, so a signal used for steering may be recorded as
                // well.
                for (const SignalName& other : p.record)
                    if (other.Text() == n.Text()) {
                        why = "record names " + n.Text() + " twice";
                        return false;
                    }
                p.record.push_back(n);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            // Counted after the loop, so the message can give the full number. The cap also
            // matters to Take, which gives each slot one bit of a mask: raising it must keep every
            // slot number below the mask's width.
            if (p.record.size() > kMaxRecordSignals) {
                why = "record names " + std::to_string(p.record.size()) + " signals (at most " +
                      std::to_string(kMaxRecordSignals) + ")";
                return false;
            }
            return true;
        }
        why = "unknown setting '" + ShownText(key) +
              "' (dbc, steering, steering-full-scale, throttle, throttle-full-scale, brake, brake-full-scale, "
              "palstance, record)";
        return false;
    };
    if (!ForEachConfigLine(text, fileName, apply, error, warnings)) return false;
    const std::string where = ShownText(fileName, 200) + ": ";
    struct Required {
        bool given;
        const char* key;
    } required[] = {{!p.dbc.empty(), "dbc"},
                    {p.steering.Given(), "steering"},
                    {fullScaleLine[0] != 0, "steering-full-scale"},
                    {p.throttle.Given(), "throttle"},
                    {fullScaleLine[1] != 0, "throttle-full-scale"},
                    {p.brake.Given(), "brake"},
                    {fullScaleLine[2] != 0, "brake-full-scale"}};
    // The first missing setting in the order of the table is reported. palstance and record are
    // not in it, so both may be left out.
    for (const Required& r : required)
        if (!r.given) {
            error = where + "'" + r.key + "' is missing (a profile needs dbc, steering, throttle and brake, each with its full scale)";
            return false;
        }
    // An absolute path (or, on Windows, one from the drive's root) stays as
    // it is; '/' separates the parts on every system.
    p.dbcPath = (std::filesystem::path(fileName).parent_path() / p.dbc).lexically_normal().generic_string();
    return true;
}

bool VehicleProfile::Compile(const Profile& profile, Dbc dbc, std::string& error) {
    profile_ = profile;
    dbc_ = std::move(dbc);
    std::vector<SignalTarget> targets(kFirstRecord + profile.record.size());
    std::vector<bool> used(targets.size(), false);
    for (std::uint32_t slot = 0; slot < targets.size(); ++slot) {
        const SignalName n = profile.Named(slot);
        if (!n.Given()) continue;
        const std::string where = ShownText(profile.fileName, 200) + ":" + std::to_string(n.line) + ": ";
        // By name, or else by long name.
        const auto named = [](const auto& x, const std::string& name) { return x.name == name; };
        const auto longNamed = [](const auto& x, const std::string& name) {
            return !x.longName.empty() && x.longName == name;
        };
        auto m = std::find_if(dbc_.messages.begin(), dbc_.messages.end(),
                              [&](const DbcMessage& x) { return named(x, n.message); });
        if (m == dbc_.messages.end())
            m = std::find_if(dbc_.messages.begin(), dbc_.messages.end(),
                             [&](const DbcMessage& x) { return longNamed(x, n.message); });
        if (m == dbc_.messages.end()) {
            if (const DbcLeftOut* gone = dbc_.LeftOut(n.message)) {
                error = where + "message " + ShownText(n.message) + " is left out of " + dbc_.fileName + " (" +
                        gone->warning + ")";
                return false;
            }
            std::vector<std::string> names;
            for (const DbcMessage& x : dbc_.messages) {
                names.push_back(x.name);
                if (!x.longName.empty()) names.push_back(x.longName);
            }
            error = where + "no message " + ShownText(n.message) + " in " + dbc_.fileName + Closest(n.message, names);
            return false;
        }
        auto s = std::find_if(m->signals.begin(), m->signals.end(), [&](const DbcSignal& x) { return named(x, n.signal); });
        if (s == m->signals.end())
            s = std::find_if(m->signals.begin(), m->signals.end(), [&](const DbcSignal& x) { return longNamed(x, n.signal); });
        if (s == m->signals.end()) {
            std::vector<std::string> names;
            for (const DbcSignal& x : m->signals) {
                names.push_back(x.name);
                if (!x.longName.empty()) names.push_back(x.longName);
            }
            error = where + "message " + m->name + " in " + dbc_.fileName + " has no signal " + ShownText(n.signal) +
                    Closest(n.signal, names);
            return false;
        }
        targets[slot] = {static_cast<std::size_t>(m - dbc_.messages.begin()),
                         static_cast<std::size_t>(s - m->signals.begin())};
        used[slot] = true;
    }
    // Slots nobody names (palstance when not given) get no target: the
    // lookup's slots are positions, so the list keeps them out.
    std::vector<SignalTarget> given;
    std::vector<std::uint32_t> slotOf;
    for (std::uint32_t slot = 0; slot < targets.size(); ++slot)
        if (used[slot]) {
            given.push_back(targets[slot]);
            slotOf.push_back(slot);
        }
    if (!lookup_.Build(dbc_, given, error)) return false;
    slotOf_ = slotOf;
    signalOf_.assign(targets.size(), {});
    for (std::uint32_t slot = 0; slot < targets.size(); ++slot) signalOf_[slot] = {targets[slot], used[slot]};
    return true;
}

bool VehicleProfile::Load(const std::string& path, std::string& error, std::vector<std::string>* warnings) {
    std::string text;
    if (!ReadTextFile(path, kMaxProfileBytes, "profile", text, error)) return false;
    Profile profile;
    if (!ParseProfile(text, path, profile, error, warnings)) return false;
    std::string dbcText;
    if (!ReadTextFile(profile.dbcPath, kMaxDbcBytes, "DBC file", dbcText, error)) {
        error = ShownText(path, 200) + ":" + std::to_string(profile.dbcLine) + ": " + error;
        return false;
    }
    Dbc dbc;
    if (!ParseDbc(dbcText, profile.dbcPath, dbc, error)) return false;
    if (warnings) warnings->insert(warnings->end(), dbc.warnings.begin(), dbc.warnings.end());
    return Compile(profile, std::move(dbc), error);
}

bool VehicleProfile::Take(std::size_t n, const SlotValue* values, ProfileReading& reading) const noexcept {
    reading.updated = 0;
    reading.notFinite = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t slot = slotOf_[values[i].slot];
        const double value = values[i].value;
        // Both go into floats: the value into the window and the record
        // file, an input into the shared record.
        if (!FloatHolds(value) || !FloatHolds(Input(profile_, slot, value))) {
            reading.notFinite |= 1u << slot;
            continue;
        }
        reading.value[slot] = value;
        reading.updated |= 1u << slot;
    }
    return reading.updated != 0;
}

// Reads a whole regular file of at most limit bytes. The error_code overloads make file system
// failures come back as messages instead of exceptions.
bool ReadTextFile(const std::string& path, std::size_t limit, const std::string& what, std::string& text,
                  std::string& error) {
    const std::string name = what + " '" + ShownText(path, 200) + "'";
    std::error_code ec;
    // Checked before opening, so that a FIFO or a device is never opened.
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) {
        error = "cannot read " + name + " (" + (ec ? ec.message() : std::string("no such file")) + ")";
        return false;
    }
    if (std::filesystem::is_directory(st)) {
        error = name + " is a directory";
        return false;
    }
    if (!std::filesystem::is_regular_file(st)) {
        error = name + " is not a regular file";
        return false;
    }
    // A failure here is not fatal, because the read loop enforces the limit too. ec has to be
    // tested first, as a failed file_size returns the largest possible number.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > limit) {
        error = name + " is larger than " + std::to_string(limit / 1024) + " KiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + name;
        return false;
    }
    text.clear();
    char buffer[4096];
    // The last block is usually short: read then fails, but gcount still tells how much came. A
    // file of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        // Tested before appending, so text stays within the limit even if the file has grown since
        // its size was taken.
        if (text.size() + static_cast<std::size_t>(in.gcount()) > limit) {
            error = name + " is larger than " + std::to_string(limit / 1024) + " KiB";
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // The loop ends the same way at the end of the file and on a read error; bad() picks out the
    // latter, so that a truncated text is not taken for the whole.
    if (in.bad()) {
        error = "cannot read " + name;
        return false;
    }
    return true;
}

}  // namespace vehicle
