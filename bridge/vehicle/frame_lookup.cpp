/*
 * Compiles chosen DBC signals into flat vectors and decodes frames against them. Build groups the
 * targets by message, so that each message owns one run of signals_ and one of muxes_, each signal
 * a run of conditions_, and each condition a run of ranges_; the links are indexes, not pointers.
 * Decode turns identifier and flags into a key, finds the message, reads its multiplexors and then
 * tests its signals one by one. Build must have succeeded before Decode is used, since the search
 * relies on the final sort.
 */
#include "vehicle/frame_lookup.h"

#include <algorithm>
#include <map>

namespace vehicle {
namespace {
// Extended identifiers have 29 bits, so bit 31 is free to tell the formats apart: standard 0x123
// keeps the key 0x123, extended 0x123 gets 0x80000123.
constexpr std::uint32_t kExtendedKey = 0x80000000u;
}

bool FrameLookup::Build(const Dbc& dbc, const std::vector<SignalTarget>& targets, std::string& error) {
    messages_.clear();
    signals_.clear();
    conditions_.clear();
    ranges_.clear();
    muxes_.clear();
    maxPerFrame_ = 0;
    std::map<std::size_t, std::vector<std::uint32_t>> byMessage;  // message index -> slots
    for (std::size_t slot = 0; slot < targets.size(); ++slot) {
        const SignalTarget& t = targets[slot];
        if (t.message >= dbc.messages.size() || t.signal >= dbc.messages[t.message].signals.size()) {
            error = "signal target " + std::to_string(slot) + " is not in " + dbc.fileName;
            return false;
        }
        // A signal targeted twice keeps both slots, and a frame then yields its value for each.
        byMessage[t.message].push_back(static_cast<std::uint32_t>(slot));
    }
    for (const auto& [index, slots] : byMessage) {
        const DbcMessage& m = dbc.messages[index];
        Message cm;
        cm.key = m.id | (m.extended ? kExtendedKey : 0);
        cm.first = static_cast<std::uint32_t>(signals_.size());
        cm.count = static_cast<std::uint32_t>(slots.size());
        cm.muxFirst = static_cast<std::uint32_t>(muxes_.size());
        std::map<int, std::uint32_t> muxOf;  // a multiplexor's signal index -> its place after muxFirst
        for (const std::uint32_t slot : slots) {
            const DbcSignal& s = m.signals[targets[slot].signal];
            Signal cs{s.field, s.type, 0, static_cast<std::uint32_t>(conditions_.size()), s.factor, s.offset, slot};
            // Its path, the nearest multiplexor first. The reader ends every
            // path; the bound keeps a Dbc put together otherwise finite.
            for (const DbcSignal* p = &s; p->multiplexedBy >= 0 && cs.conditionCount <= m.signals.size();
                 p = &m.signals[static_cast<std::size_t>(p->multiplexedBy)]) {
                // Checked before the index is used, both just below and in the loop's step.
                if (static_cast<std::size_t>(p->multiplexedBy) >= m.signals.size()) {
                    error = "signal " + p->name + " of " + m.name + " is multiplexed by a signal it does not have";
                    return false;
                }
                const DbcSignal& mux = m.signals[static_cast<std::size_t>(p->multiplexedBy)];
                // The size is taken before the insertion, so a new multiplexor gets the next place
                // after muxFirst, matching the push into muxes_; one already met keeps its place,
                // so signals share it.
                const auto [at, added] = muxOf.emplace(p->multiplexedBy, static_cast<std::uint32_t>(muxOf.size()));
                if (added) muxes_.push_back({mux.field, mux.type == ValueType::Signed});
                // The ranges are those of `p`, the multiplexed signal: they list the values its
                // multiplexor must read. With none, the condition never holds.
                conditions_.push_back({at->second, static_cast<std::uint32_t>(ranges_.size()),
                                       static_cast<std::uint32_t>(p->muxRanges.size())});
                ranges_.insert(ranges_.end(), p->muxRanges.begin(), p->muxRanges.end());
                ++cs.conditionCount;
            }
            signals_.push_back(cs);
        }
        cm.muxCount = static_cast<std::uint32_t>(muxOf.size());
        maxPerFrame_ = std::max<std::size_t>(maxPerFrame_, slots.size());
        messages_.push_back(cm);
    }
    // Moves only the Message entries; their indexes into the other vectors stay right.
    std::sort(messages_.begin(), messages_.end(), [](const Message& a, const Message& b) { return a.key < b.key; });
    return true;
}

std::size_t FrameLookup::Decode(std::uint32_t id, std::uint32_t flags, std::uint32_t dlc, const std::uint8_t* data,
                                std::uint32_t available, SlotValue* out) const noexcept {
    if (flags & (canMSG_RTR | canMSG_ERROR_FRAME)) return 0;
    const std::uint32_t key = (flags & canMSG_EXT) ? (id & kMaxExtendedId) | kExtendedKey : id;
    // Without this, a standard frame with the id 0x80000123 would match the key of extended 0x123.
    if (!(flags & canMSG_EXT) && id > kMaxStandardId) return 0;
    const auto it = std::lower_bound(messages_.begin(), messages_.end(), key,
                                     [](const Message& m, std::uint32_t k) { return m.key < k; });
    if (it == messages_.end() || it->key != key) return 0;
    // Limits all reads below: a 64-byte frame with 8 bytes at hand counts as 8, so signals
    // reaching further are passed over.
    const std::uint32_t bytes = std::min({dlc, available, kFdMaxData});
    // Each multiplexor read once (-1 where the frame is too short for it:
    // that selects nothing).
    const Mux* muxes = muxes_.data() + it->muxFirst;
    std::int64_t muxValue[kMuxRead];
    // Entries of muxValue from `read` on stay unset; conditions do not reach them, as their `mux`
    // is below muxCount.
    const std::uint32_t read = std::min(it->muxCount, kMuxRead);
    for (std::uint32_t i = 0; i < read; ++i) muxValue[i] = MuxValue(muxes[i], data, bytes);
    std::size_t n = 0;
    const Signal* s = signals_.data() + it->first;
    for (const Signal* end = s + it->count; s != end; ++s) {
        // Too short for this signal: it is not yielded.
        if (s->field.BytesNeeded() > bytes) continue;
        // Every condition must hold, each through any one of its ranges: with ranges 0 to 1 and 5
        // to 5, a multiplexor reading 5 fails the first and passes the second. A signal without
        // conditions stays selected.
        bool selected = true;
        const Condition* c = conditions_.data() + s->firstCondition;
        for (const Condition* last = c + s->conditionCount; selected && c != last; ++c) {
            const std::int64_t v = c->mux < kMuxRead ? muxValue[c->mux] : MuxValue(muxes[c->mux], data, bytes);
            selected = false;
            const MuxRange* r = ranges_.data() + c->firstRange;
            for (const MuxRange* rEnd = r + c->rangeCount; !selected && r != rEnd; ++r)
                selected = v >= r->low && v <= r->high;
        }
        if (!selected) continue;
        // n cannot exceed the message's signal count, which MaxValuesPerFrame covers.
        out[n++] = {s->slot, PhysicalValue(s->field, s->type, s->factor, s->offset, data)};
    }
    return n;
}

}  // namespace vehicle
