// A set of DBC signals compiled into a lookup by identifier: decoding a
// frame finds its message by binary search over a sorted vector and yields
// the values of the chosen signals it carries. Decoding allocates nothing.
//
// A frame matches a message of its own identifier format only (an extended
// message only frames with canMSG_EXT, a standard one only frames
// without); remote and error frames match nothing. A frame too short for a
// signal does not yield that signal (the signal keeps whatever value it had
// before); the others it covers are yielded. A multiplexed signal is
// yielded only when the frame carries every multiplexor on its path and
// each reads a value that selects the next (dbc.h): the multiplexors are
// read once per frame, and each signal checks its short list of
// conditions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "can/can_frame.h"
#include "vehicle/dbc.h"

namespace vehicle {

struct SignalTarget {
    std::size_t message = 0;  // index into Dbc::messages
    std::size_t signal = 0;   // index into that message's signals
};

// No default values: an array of them on the decoding path is not cleared.
struct SlotValue {
    std::uint32_t slot;  // the target's position in Build's list
    double value;        // physical; NaN or infinite as a float signal may read
};

class FrameLookup {
  public:
    // false with `error` when a target is out of range.
    bool Build(const Dbc& dbc, const std::vector<SignalTarget>& targets, std::string& error);

    // The most values one frame can yield: the size `out` must have.
    std::size_t MaxValuesPerFrame() const { return maxPerFrame_; }

    // Writes the values `data` (dlc bytes of which `available` are at hand)
    // carries into `out`; returns how many.
    std::size_t Decode(std::uint32_t id, std::uint32_t flags, std::uint32_t dlc, const std::uint8_t* data,
                       std::uint32_t available, SlotValue* out) const noexcept;
    std::size_t Decode(const CanFrame& f, SlotValue* out) const noexcept {
        return Decode(f.id, f.flags, f.dlc, f.data, kFdMaxData, out);
    }
    // What canReadWait hands out holds an FD frame's first 8 bytes only.
    std::size_t Decode(const CanFrameEntry& e, SlotValue* out) const noexcept {
        return Decode(static_cast<std::uint32_t>(e.id), e.flags, e.dlc, e.data, sizeof e.data, out);
    }

  private:
    // The multiplexors whose values a frame's first kMuxRead are read up
    // front into a buffer on the stack; any further one (a message with
    // that many on its mapped signals' paths is unheard of) where a
    // condition asks.
    static constexpr std::uint32_t kMuxRead = 16;
    struct Signal {
        BitField field;
        ValueType type = ValueType::Unsigned;
        std::uint32_t conditionCount = 0;
        std::uint32_t firstCondition = 0;  // into conditions_
        double factor = 1;
        double offset = 0;
        std::uint32_t slot = 0;
    };
    // The multiplexor `mux` (its message's muxFirst + mux in muxes_) reads
    // one of ranges_[firstRange, firstRange + rangeCount).
    struct Condition {
        std::uint32_t mux = 0;
        std::uint32_t firstRange = 0, rangeCount = 0;
    };
    struct Mux {
        BitField field;
        bool isSigned = false;
    };
    struct Message {
        std::uint32_t key = 0;  // identifier, bit 31 set for an extended one
        std::uint32_t first = 0, count = 0;  // into signals_
        std::uint32_t muxFirst = 0, muxCount = 0;  // into muxes_
    };
    static std::int64_t MuxValue(const Mux& m, const std::uint8_t* data, std::uint32_t bytes) noexcept {
        return m.field.BytesNeeded() > bytes ? -1 : MuxRawValue(m.field, m.isSigned, data);
    }
    std::vector<Message> messages_;
    std::vector<Signal> signals_;
    std::vector<Condition> conditions_;
    std::vector<MuxRange> ranges_;
    std::vector<Mux> muxes_;
    std::size_t maxPerFrame_ = 0;
};

}  // namespace vehicle
