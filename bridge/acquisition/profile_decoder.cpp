#include "acquisition/profile_decoder.h"

#include <cstring>

#include "acquisition/latest_texts.h"
#include "decoder/vehicle_signals.h"
#include "format/general_format.h"
#include "shared_record/share_msg.h"

// One slot number indexes both tables below, so their lengths must agree.
static_assert(vehicle::kSlotCount == sizeof kSignalFields / sizeof kSignalFields[0]);

namespace {

// A field's text: what LatestTexts carries.
constexpr std::size_t kTextBytes = LatestTexts::kTextMax;
static_assert(kTextBytes >= kGeneralFormatBufferSize);

// Appends " (label)" to the `length` characters of `text`, the label cut
// (at a character's start, ending "..") so that the whole fits a field.
void AppendLabel(char* text, std::size_t length, const std::string& label) noexcept {
    constexpr std::size_t kMost = kTextBytes - 1;
    if (length + 2 + 3 + 1 > kMost) return;  // not even a character of it fits
    std::size_t room = kMost - length - 3;  // " (" and ")"
    std::size_t n = label.size();
    const bool cut = n > room;
    if (cut) {
        n = room - 2;
        while (n > 0 && (static_cast<unsigned char>(label[n]) & 0xC0) == 0x80) --n;
    }
    char* at = text + length;
    *at++ = ' ';
    *at++ = '(';
    std::memcpy(at, label.data(), n);
    at += n;
    if (cut) {
        *at++ = '.';
        *at++ = '.';
    }
    *at++ = ')';
    *at = '\0';
}

}  // namespace

Decoded ProfileDecoder::Apply(ControlTexts& dialog, const std::uint8_t* data) noexcept {
    using namespace vehicle;
    const std::uint32_t updated = reading_.updated;
    if (updated & (1u << kSteering)) steering_ = reading_.value[kSteering];
    if (updated & (1u << kThrottle)) throttle_ = reading_.value[kThrottle];
    if (updated & (1u << kBrake)) brake_ = reading_.value[kBrake];
    // Every value is stored before any text is shown. A float holds each
    // value taken (vehicle::ProfileReading).
    float values[kSlotCount];
    VehicleSignals& signals = Signals();
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
        if ((updated & (1u << slot)) == 0) continue;
        values[slot] = static_cast<float>(reading_.value[slot]);
        (signals.*kSignalFields[slot].member).store(values[slot], std::memory_order_relaxed);
    }
    char buffers[kSlotCount][kTextBytes];
    ControlText texts[kSlotCount];
    std::size_t n = 0;
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
        if ((updated & (1u << slot)) == 0) continue;
        const std::size_t length = FormatGeneral(static_cast<double>(values[slot]), kProfileDigits, buffers[n]);
        // The frame updated the slot, so it carries the signal's bytes.
        if (const DbcSignal* s = slot >= kFirstRecord ? profile_.SlotSignal(slot) : nullptr; s && !s->choices.empty()) {
            std::int64_t key = 0;
            if (ChoiceKey(*s, data, key))
                if (const std::string* label = s->Choice(key)) AppendLabel(buffers[n], length, *label);
        }
        texts[n] = {kSlotControls[slot], buffers[n]};
        ++n;
    }
    dialog.SetTexts(texts, n);
    constexpr std::uint32_t kInputs = (1u << kSteering) | (1u << kThrottle) | (1u << kBrake);
    return (updated & kInputs) != 0 ? Decoded::drivingInputs : Decoded::signals;
}

// The values kept are ones the profile took: their inputs, worked out here
// the same way, are within a float's range (vehicle::ProfileReading).
void ProfileDecoder::Publish(TShareMsg* view) const noexcept {
    using namespace vehicle;
    const Profile& p = profile_.Settings();
    share_msg::StoreField(view->SteeringAngle, static_cast<float>(Input(p, kSteering, steering_)));
    share_msg::StoreField(view->BreakPedal, static_cast<float>(Input(p, kBrake, brake_)));
    share_msg::StoreField(view->GasPedal, static_cast<float>(Input(p, kThrottle, throttle_)));
}
