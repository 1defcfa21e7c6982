#include "profile_columns.h"

#include <algorithm>
#include <bit>
#include <charconv>

namespace {

// Bit 31 lies above the 29 bits of an extended identifier, so standard 0x123 and extended 0x123
// get different keys: 0x123 and 0x80000123.
constexpr std::uint32_t kExtendedKey = 0x80000000u;

std::uint32_t Key(std::uint32_t id, bool extended) { return extended ? (id & kMaxExtendedId) | kExtendedKey : id; }

// As "%.15g" writes it, without the format string's parsing.
void AppendNumber(std::string& out, double v) {
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 15);
    out.append(text, r.ptr);
}

// A CSV cell of `text` (RFC 4180): in double quotes, its quotes doubled,
// where it holds a comma, a quote or a line break, or is empty (an empty
// cell says "no value yet").
void AppendCell(std::string& out, const std::string& text) {
    if (!text.empty() && text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

bool ProfileColumns::Load(const std::string& path, std::string& error, std::vector<std::string>& warnings) {
    if (!profile_.Load(path, error, &warnings)) return false;
    const vehicle::Profile& p = profile_.Settings();
    for (std::uint32_t slot = 0; slot < vehicle::kFirstRecord + p.record.size(); ++slot) {
        const vehicle::SignalName name = p.Named(slot);
        if (!name.Given()) continue;
        slots_.push_back(slot);
        if (const vehicle::DbcMessage* m = profile_.Database().Message(name.message))
            messages_.push_back(Key(m->id, m->extended));
    }
    // Take's binary_search needs sorted keys, and signals sharing a message would otherwise leave
    // duplicates.
    std::sort(messages_.begin(), messages_.end());
    messages_.erase(std::unique(messages_.begin(), messages_.end()), messages_.end());
    return true;
}

std::string ProfileColumns::HeaderCells() const {
    std::string cells;
    for (std::size_t i = 0; i < slots_.size(); ++i) cells += "," + Name(i);
    return cells;
}

std::string ProfileColumns::Name(std::size_t i) const { return profile_.Settings().Named(slots_[i]).Text(); }

std::string ProfileColumns::Unit(std::size_t i) const {
    const vehicle::SignalName name = profile_.Settings().Named(slots_[i]);
    const vehicle::DbcMessage* m = profile_.Database().Message(name.message);
    const vehicle::DbcSignal* s = m != nullptr ? m->Signal(name.signal) : nullptr;
    return s != nullptr ? s->unit : std::string();
}

const char* ProfileColumns::Role(std::size_t i) const {
    switch (slots_[i]) {
        case vehicle::kSteering: return "steering";
        case vehicle::kPalstance: return "palstance";
        case vehicle::kThrottle: return "throttle";
        case vehicle::kBrake: return "brake";
        default: return "record";
    }
}

ProfileColumns::Outcome ProfileColumns::Take(const CanFrame& frame) {
    vehicle::ProfileReading reading;
    const bool updated = profile_.Decode(frame, reading);
    notFinite_ += static_cast<unsigned>(std::popcount(reading.notFinite));
    if (!updated) {
        const bool extended = (frame.flags & canMSG_EXT) != 0;
        const bool mapped = (frame.flags & (canMSG_RTR | canMSG_ERROR_FRAME)) == 0 &&
                            (extended || frame.id <= kMaxStandardId) &&
                            std::binary_search(messages_.begin(), messages_.end(), Key(frame.id, extended));
        return mapped ? Outcome::kNothingTaken : Outcome::kNotMapped;
    }
    for (std::uint32_t slot = 0; slot < vehicle::kSlotCount; ++slot) {
        if ((reading.updated & (1u << slot)) == 0) continue;
        value_[slot] = reading.value[slot];
        label_[slot] = nullptr;
        // The frame updated the slot, so it carries the signal's bytes.
        const vehicle::DbcSignal* s = labels_ ? profile_.SlotSignal(slot) : nullptr;
        std::int64_t key = 0;
        if (s != nullptr && !s->choices.empty() && vehicle::ChoiceKey(*s, frame.data, key)) label_[slot] = s->Choice(key);
        // A cell is written when its value changes, not with every row.
        cell_[slot].clear();
        if (label_[slot] != nullptr) AppendCell(cell_[slot], *label_[slot]);
        else AppendNumber(cell_[slot], value_[slot]);
    }
    known_ |= reading.updated;
    return Outcome::kRow;
}

const std::string& ProfileColumns::RowCells() {
    row_.clear();
    for (const std::uint32_t slot : slots_) {
        row_ += ',';
        if ((known_ & (1u << slot)) != 0) row_ += cell_[slot];
    }
    return row_;
}
