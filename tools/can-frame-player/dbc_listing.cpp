#include "dbc_listing.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "vehicle/dbc.h"
#include "vehicle/profile.h"

namespace {

using vehicle::Dbc;
using vehicle::DbcMessage;
using vehicle::DbcSignal;

std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

std::string Hex(std::uint32_t id, bool extended) {
    char text[16];
    std::snprintf(text, sizeof text, extended ? "0x%08X" : "0x%03X", id);
    return text;
}

// Columns two spaces apart, each as wide as its widest cell; those
// flagged right-aligned (numbers), the others left-aligned; the last cell
// of a row without trailing spaces.
class Table {
  public:
    explicit Table(std::vector<bool> right) : right_(std::move(right)) {}
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    std::vector<std::string> Lines(const std::string& indent) const {
        std::vector<std::size_t> width(right_.size(), 0);
        for (const auto& r : rows_)
            for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
        std::vector<std::string> lines;
        for (const auto& r : rows_) {
            std::string line = indent;
            for (std::size_t i = 0; i < r.size(); ++i) {
                const std::string pad(width[i] - r[i].size(), ' ');
                const bool last = i + 1 == r.size();
                line += right_[i] ? pad + r[i] : r[i] + (last ? "" : pad);
                if (!last) line += "  ";
            }
            lines.push_back(line);
        }
        return lines;
    }

  private:
    std::vector<bool> right_;
    std::vector<std::vector<std::string>> rows_;
};

const char* Sign(const DbcSignal& s) {
    switch (s.type) {
        case vehicle::ValueType::Unsigned: return "unsigned";
        case vehicle::ValueType::Signed: return "signed";
        case vehicle::ValueType::Float32: return "float32";
        case vehicle::ValueType::Float64: return "float64";
    }
    return "?";
}

std::string Mux(const DbcSignal& s) {
    if (s.multiplexor) return s.muxValue >= 0 ? "m" + std::to_string(s.muxValue) + "M" : "M";
    return s.muxValue >= 0 ? "m" + std::to_string(s.muxValue) : "-";
}

std::string OrNone(const std::string& s) { return s.empty() ? "-" : s; }

// A comment of several lines, each after the first under the first's start
// (a CR before a line break dropped).
std::string Indented(const std::string& text, std::size_t indent) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
        if (text[i] == '\n') out.append(indent, ' ');
    }
    return out;
}

std::string Words(std::size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

void PrintMessage(const DbcMessage& m) {
    std::string line = "\n" + m.name + " " + Hex(m.id, m.extended) + (m.extended ? " extended" : " standard");
    if (m.length > 8) line += ", CAN FD";
    line += ", " + Words(m.length, "byte");
    line += m.cycleTimeMs > 0 ? ", every " + std::to_string(m.cycleTimeMs) + " ms" : ", no cycle time";
    line += ", from " + (m.transmitter.empty() || m.transmitter == "Vector__XXX" ? std::string("no node") : m.transmitter);
    std::printf("%s\n", line.c_str());
    if (!m.comment.empty()) std::printf("  comment: %s\n", Indented(m.comment, 11).c_str());
    if (m.signals.empty()) return;
    Table table({false, true, true, false, false, true, true, true, true, false, false});
    table.Row({"signal", "start", "bits", "order", "sign", "factor", "offset", "minimum", "maximum", "unit", "mux"});
    for (const DbcSignal& s : m.signals)
        table.Row({s.name, std::to_string(s.startBit), std::to_string(s.field.length),
                   s.field.bigEndian ? "big" : "little", Sign(s), Number(s.factor), Number(s.offset),
                   Number(s.minimum), Number(s.maximum), OrNone(s.unit), Mux(s)});
    const std::vector<std::string> lines = table.Lines("  ");
    std::printf("%s\n", lines[0].c_str());
    for (std::size_t i = 0; i < m.signals.size(); ++i) {
        const DbcSignal& s = m.signals[i];
        std::printf("%s\n", lines[i + 1].c_str());
        if (!s.comment.empty()) std::printf("    comment: %s\n", Indented(s.comment, 13).c_str());
        if (!s.choices.empty()) {
            std::string values = "    values:";
            for (std::size_t c = 0; c < s.choices.size(); ++c)
                values += (c ? ", " : " ") + std::to_string(s.choices[c].first) + " \"" + s.choices[c].second + "\"";
            std::printf("%s\n", values.c_str());
        }
    }
}

}  // namespace

int RunDbcListing(const PlayerOptions& o) {
    std::string text, error;
    if (!vehicle::ReadTextFile(o.file, vehicle::kMaxDbcBytes, "DBC file", text, error)) {
        std::fprintf(stderr, "can-frame-player: %s\n", error.c_str());
        return kExitNoInput;
    }
    Dbc dbc;
    if (!vehicle::ParseDbc(text, o.file, dbc, error)) {
        std::fprintf(stderr, "can-frame-player: %s\n", error.c_str());
        return kExitDataError;
    }
    const DbcMessage* only = nullptr;
    if (o.message) {
        only = dbc.Message(*o.message);
        if (only == nullptr) {
            std::fprintf(stderr, "can-frame-player: no message %s in %s\n", o.message->c_str(), o.file.c_str());
            return kExitUsage;
        }
    }
    std::size_t signals = 0;
    for (const DbcMessage& m : dbc.messages) signals += m.signals.size();
    // The reader keeps the first of its warnings and counts them all.
    const std::vector<std::string>& warnings = dbc.warnings;
    std::string counted = Words(dbc.warningCount, "warning");
    if (dbc.warningCount > warnings.size()) counted += " (the first " + std::to_string(warnings.size()) + " below)";
    std::printf("%s: %s, %s, %s\n", o.file.c_str(), Words(dbc.messages.size(), "message").c_str(),
                Words(signals, "signal").c_str(), counted.c_str());
    for (const DbcMessage& m : dbc.messages)
        if (only == nullptr || only == &m) PrintMessage(m);
    if (!warnings.empty()) std::printf("\n");
    for (const std::string& w : warnings) std::printf("warning: %s\n", w.c_str());
    return kExitOk;
}

int RunProfileListing(const PlayerOptions& o) {
    vehicle::VehicleProfile profile;
    std::string error;
    std::vector<std::string> warnings;
    if (!profile.Load(o.file, error, &warnings)) {
        for (const std::string& w : warnings) std::fprintf(stderr, "can-frame-player: warning: %s\n", w.c_str());
        std::fprintf(stderr, "can-frame-player: %s\n", error.c_str());
        return kExitDataError;
    }
    const vehicle::Profile& p = profile.Settings();
    std::printf("%s: DBC %s\n", o.file.c_str(), p.dbcPath.c_str());
    Table table({false, false, false, true, true, true});
    table.Row({"role", "signal", "unit", "minimum", "maximum", "full scale"});
    const struct {
        std::uint32_t slot;
        const char* role;
        const char* setting;  // of the full scale
        double fullScale;
    } roles[] = {
        {vehicle::kSteering, "steering", "steering-full-scale", p.steeringFullScale},
        {vehicle::kPalstance, "palstance", nullptr, 0},
        {vehicle::kThrottle, "throttle", "throttle-full-scale", p.throttleFullScale},
        {vehicle::kBrake, "brake", "brake-full-scale", p.brakeFullScale},
    };
    const auto row = [&](std::uint32_t slot, const std::string& role, const char* setting, double fullScale) {
        const vehicle::SignalName name = p.Named(slot);
        const DbcSignal* s = profile.SlotSignal(slot);
        if (!name.Given() || s == nullptr) {
            table.Row({role, "-"});
            return;
        }
        table.Row({role, name.Text(), OrNone(s->unit), Number(s->minimum), Number(s->maximum),
                   setting ? Number(fullScale) : "-"});
        // [0|0]: the DBC gives no range.
        const bool ranged = s->minimum != 0 || s->maximum != 0;
        if (setting && ranged && (fullScale < s->minimum || fullScale > s->maximum))
            warnings.push_back(std::string(setting) + " " + Number(fullScale) + " lies outside the range of " +
                               name.Text() + " (" + Number(s->minimum) + " to " + Number(s->maximum) +
                               (s->unit.empty() ? "" : " " + s->unit) + ")");
    };
    for (const auto& r : roles) row(r.slot, r.role, r.setting, r.fullScale);
    for (std::uint32_t i = 0; i < p.record.size(); ++i)
        row(vehicle::kFirstRecord + i, "record " + std::to_string(i + 1), nullptr, 0);
    for (const std::string& line : table.Lines("  ")) std::printf("%s\n", line.c_str());
    std::printf("%s\n", Words(warnings.size(), "warning").c_str());
    for (const std::string& w : warnings) std::printf("warning: %s\n", w.c_str());
    return kExitOk;
}
