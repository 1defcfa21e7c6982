#include "acquisition/profile_decoder.h"

#include "decoder/vehicle_signals.h"
#include "format/general_format.h"
#include "shared_record/share_msg.h"

static_assert(vehicle::kSlotCount == sizeof kSignalFields / sizeof kSignalFields[0]);

Decoded ProfileDecoder::Apply(ControlTexts& dialog) noexcept {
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
    char buffers[kSlotCount][kGeneralFormatBufferSize];
    ControlText texts[kSlotCount];
    std::size_t n = 0;
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
        if ((updated & (1u << slot)) == 0) continue;
        FormatGeneral(static_cast<double>(values[slot]), kProfileDigits, buffers[n]);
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
