/*
 * Build groups the wanted signals by message, so that each message has one unbroken run in
 * signals_, then sorts the messages by key. Decode makes the same kind of key from a frame's
 * identifier, searches for it and walks that one run. The slots it yields are positions in the
 * target list of the last Build.
 */
#include "vehicle/frame_lookup.h"

#include <algorithm>
#include <map>

namespace vehicle {
namespace {
// Keeps equal numbers of the two formats apart: standard 0x123 has key 0x123, extended 0x123 has
// key 0x80000123.
constexpr std::uint32_t kExtendedKey = 0x80000000u;
}

bool FrameLookup::Build(const Dbc& dbc, const std::vector<SignalTarget>& targets, std::string& error) {
    messages_.clear();
    signals_.clear();
    maxPerFrame_ = 0;
    std::map<std::size_t, std::vector<std::uint32_t>> byMessage;  // message index -> slots
    for (std::size_t slot = 0; slot < targets.size(); ++slot) {
        const SignalTarget& t = targets[slot];
        // All targets are checked before anything is added, so a failed Build leaves a lookup that
        // matches no frame.
        if (t.message >= dbc.messages.size() || t.signal >= dbc.messages[t.message].signals.size()) {
            error = "signal target " + std::to_string(slot) + " is not in " + dbc.fileName;
            return false;
        }
        byMessage[t.message].push_back(static_cast<std::uint32_t>(slot));
    }
    for (const auto& [index, slots] : byMessage) {
        const DbcMessage& m = dbc.messages[index];
        Message cm;
        cm.key = m.id | (m.extended ? kExtendedKey : 0);
        cm.first = static_cast<std::uint32_t>(signals_.size());
        cm.count = static_cast<std::uint32_t>(slots.size());
        // The multiplexor's field is kept even when it is no target itself, as Decode needs it to
        // judge the others.
        if (m.multiplexorIndex >= 0) {
            cm.hasMux = true;
            cm.mux = m.signals[static_cast<std::size_t>(m.multiplexorIndex)].field;
        }
        for (const std::uint32_t slot : slots) {
            const DbcSignal& s = m.signals[targets[slot].signal];
            signals_.push_back({s.field, s.type, s.muxValue, s.factor, s.offset, slot});
        }
        maxPerFrame_ = std::max<std::size_t>(maxPerFrame_, slots.size());
        messages_.push_back(cm);
    }
    // Moves the messages only: first and count stay right because signals_ keeps its order.
    std::sort(messages_.begin(), messages_.end(), [](const Message& a, const Message& b) { return a.key < b.key; });
    return true;
}

std::size_t FrameLookup::Decode(std::uint32_t id, std::uint32_t flags, std::uint32_t dlc, const std::uint8_t* data,
                                std::uint32_t available, SlotValue* out) const noexcept {
    if (flags & (canMSG_RTR | canMSG_ERROR_FRAME)) return 0;
    const std::uint32_t key = (flags & canMSG_EXT) ? (id & kMaxExtendedId) | kExtendedKey : id;
    // Without this, a standard frame with bit 31 set in its identifier could match an extended
    // message's key.
    if (!(flags & canMSG_EXT) && id > kMaxStandardId) return 0;
    const auto it = std::lower_bound(messages_.begin(), messages_.end(), key,
                                     [](const Message& m, std::uint32_t k) { return m.key < k; });
    if (it == messages_.end() || it->key != key) return 0;
    // A frame with dlc 64 of which 8 bytes are at hand counts as 8 bytes long.
    const std::uint32_t bytes = std::min({dlc, available, kFdMaxData});
    bool muxKnown = false;
    std::int64_t mux = 0;
    if (it->hasMux && it->mux.BytesNeeded() <= bytes) {
        muxKnown = true;
        mux = static_cast<std::int64_t>(ExtractBits(it->mux, data));
    }
    std::size_t n = 0;
    const Signal* s = signals_.data() + it->first;
    for (const Signal* end = s + it->count; s != end; ++s) {
        // Too short for this signal: it is not yielded.
        if (s->field.BytesNeeded() > bytes) continue;
        // When the multiplexor is out of reach, signals with muxValue -1 still pass.
        if (s->muxValue >= 0 && (!muxKnown || mux != s->muxValue)) continue;
        out[n++] = {s->slot, PhysicalValue(s->field, s->type, s->factor, s->offset, data)};
    }
    return n;
}

}  // namespace vehicle
