// Arbitrary identifiers and bytes through the decoder, the text formatting
// and the publisher. Input: 4 bytes of identifier (little-endian, any
// value), then up to 8 data bytes, then 4 bytes of dlc and 4 of flags
// (both little-endian, any value).
#include <cstdint>
#include <cstring>

#include "decoder/decode_frame.h"
#include "format/general_format.h"
#include "shared_record/shared_record.h"

namespace {
struct CheckTexts : ControlTexts {
    void SetTexts(const ControlText* texts, std::size_t count) override {
        if (count == 0 || count > 2) __builtin_trap();
        for (std::size_t i = 0; i < count; ++i)
            if (std::strlen(texts[i].text) >= kGeneralFormatBufferSize) __builtin_trap();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CanFrameEntry e;
    std::uint32_t id = 0;
    std::memcpy(&id, data, size < 4 ? size : 4);
    // Steer half the inputs onto the known identifiers.
    static constexpr std::int32_t kKnown[] = {0x264, 0x120, 0x279, 0x28C, 0x268, 0x3B6, 0x260, 0x605, 0x601};
    e.id = (id & 0x80000000u) ? kKnown[id % 9] : static_cast<std::int32_t>(id);
    if (size > 4) std::memcpy(e.data, data + 4, size - 4 < 8 ? size - 4 : 8);
    if (size > 12) std::memcpy(&e.dlc, data + 12, size - 12 < 4 ? size - 12 : 4);
    if (size > 16) std::memcpy(&e.flags, data + 16, size - 16 < 4 ? size - 16 : 4);
    CheckTexts dialog;
    DecodeFrame(e, dialog);
    TShareMsg record{};
    VehicleSignals& s = Signals();
    PublishDrivingInputs(&record, s.steering.load(), s.throttle.load(), s.brake.load());
    char buf[kGeneralFormatBufferSize];
    double d;
    std::memcpy(&d, e.data, sizeof d);
    FormatGeneral(d, 1 + static_cast<int>(e.dlc % 17), buf);
    return 0;
}
