// The reader's decode step with a vehicle profile (vehicle/profile.h):
// what the built-in table does (decoder/decode_frame.h), for the signals a
// profile names. A frame's values go, as 32-bit floats, into the same
// process-wide Signals() the built-in table fills, slot by slot in
// VehicleSignals order (steering, palstance, throttle, brake, then the
// record signals into the eight further fields), and as texts into the
// value fields of the same order. Steering, throttle and brake are also
// kept in double precision for the publication, which turns them into the
// record's inputs by the profile's full scales. A value that a float
// cannot hold, or whose input a float cannot hold, is not taken (neither
// stored, shown nor published) and is counted. A record signal whose value
// table has a label for the raw value shows it beside the value ("3
// (DRIVE)", a label too long for the field cut and ended with ".."); what is
// stored, and so the record file, stays the number.
//
// Reader thread only; nothing allocates. The profile is compiled at load
// and outlives the decoder.
#pragma once

#include <bit>
#include <cstdint>

#include "can/can_frame.h"
#include "decoder/control_texts.h"
#include "decoder/decode_frame.h"
#include "shared_record/shared_record.h"
#include "vehicle/profile.h"

// The value field of each slot (the built-in table's fields, in order).
inline constexpr int kSlotControls[vehicle::kSlotCount] = {
    IDC_STEERING,   IDC_PALSTANCE,  IDC_THROTTLE,   IDC_BRAKE,      IDC_SIGNAL268A, IDC_SIGNAL268B,
    IDC_SIGNAL3B6,  IDC_SIGNAL260,  IDC_SIGNAL605A, IDC_SIGNAL605B, IDC_SIGNAL601A, IDC_SIGNAL601B,
};
// Significant digits of a field's text and of the record's values.
inline constexpr int kProfileDigits = 6;

class ProfileDecoder {
public:
    explicit ProfileDecoder(const vehicle::VehicleProfile& profile) noexcept : profile_(profile) {}

    // Decodes one frame (a CanFrame with all its bytes, or a canReadWait
    // entry with its first 8) into Signals() and shows its values.
    template <class Frame>
    Decoded Decode(const Frame& frame, ControlTexts& dialog) noexcept {
        const bool taken = profile_.Decode(frame, reading_);
        // Counted too where the frame's values were all left out.
        notFinite_ += static_cast<std::uint64_t>(std::popcount(reading_.notFinite));
        return taken ? Apply(dialog, frame.data) : Decoded::nothing;
    }
    // Values left as they were since the decoder began, as NaN, an
    // infinity, or beyond a float's range as they are or as the input they
    // publish.
    std::uint64_t NotFinite() const noexcept { return notFinite_; }

    // The record's inputs from the latest steering, throttle and brake:
    // steering / its full scale, not limited; a pedal / its full scale, at
    // most 1. Double precision, rounded once to float.
    void Publish(TShareMsg* view) const noexcept;

    double Steering() const noexcept { return steering_; }
    double Throttle() const noexcept { return throttle_; }
    double Brake() const noexcept { return brake_; }

private:
    // `data`: the frame's bytes, for the labels of the record signals' raw
    // values.
    Decoded Apply(ControlTexts& dialog, const std::uint8_t* data) noexcept;

    const vehicle::VehicleProfile& profile_;
    vehicle::ProfileReading reading_;
    double steering_ = 0, throttle_ = 0, brake_ = 0;
    std::uint64_t notFinite_ = 0;
};
