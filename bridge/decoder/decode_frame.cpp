#include "decoder/decode_frame.h"

#include <cstdint>

#include "format/general_format.h"

namespace {

// How a raw count is assembled from the data bytes, starting at byte `at`.
enum class Raw : std::uint8_t {
    U8,            // d[at]
    U16HighFirst,  // (d[at] & mask) * 256 + d[at+1]
    U16LowFirst,   // d[at+1] * 256 + d[at]
    S16LowFirst,   // the same, as a two's-complement 16-bit number
    S32LowFirst,   // d[at] .. d[at+3], two's-complement 32-bit
};

struct ValueRule {
    Raw raw;
    std::uint8_t at;
    std::uint16_t highMask;  // only for U16HighFirst
    double scale;
    double offset;           // subtracted after scaling
    bool wrap;               // 0x605's odometer-style wrap, below
    std::atomic<float> VehicleSignals::*field;
    int control;
    int digits;
};

struct FrameRule {
    std::int32_t id;
    int count;
    ValueRule values[2];
};

constexpr std::uint16_t kNoMask = 0xFFFF;

// The masks keep bits 0, 3 and 6 of the high byte (585 = 0x249 and
// 4681 = 0x1249 are the same on an 8-bit byte): the other bits of that byte
// carry flags that are not part of these counts.
constexpr FrameRule kRules[] = {
    {0x264, 2,
     {{Raw::U16HighFirst, 3, kNoMask, 0.1, 780.0, false, &VehicleSignals::steering, IDC_STEERING, 5},
      {Raw::U8, 2, kNoMask, 4.0, 0.0, false, &VehicleSignals::palstance, IDC_PALSTANCE, 5}}},
    {0x120, 2,
     {{Raw::S16LowFirst, 0, kNoMask, 0.1, 0.0, false, &VehicleSignals::steering, IDC_STEERING, 5},
      {Raw::S16LowFirst, 2, kNoMask, 1.0, 0.0, false, &VehicleSignals::palstance, IDC_PALSTANCE, 5}}},
    {0x279, 1, {{Raw::U8, 0, kNoMask, 0.392, 0.0, false, &VehicleSignals::throttle, IDC_THROTTLE, 5}}},
    {0x28C, 1, {{Raw::U8, 1, kNoMask, 0.1, 0.0, false, &VehicleSignals::brake, IDC_BRAKE, 10}}},
    {0x268, 2,
     {{Raw::U16HighFirst, 1, 0x249, 0.0271267, 21.593, false, &VehicleSignals::signal268a, IDC_SIGNAL268A, 10},
      {Raw::U16HighFirst, 4, 0x249, 0.0271267, 21.593, false, &VehicleSignals::signal268b, IDC_SIGNAL268B, 10}}},
    {0x3B6, 1,
     {{Raw::U16HighFirst, 0, 0x249, 0.0021326, 0.13, false, &VehicleSignals::signal3B6, IDC_SIGNAL3B6, 10}}},
    {0x260, 1,
     {{Raw::U16HighFirst, 4, 0x1249, 0.05625, 0.0, false, &VehicleSignals::signal260, IDC_SIGNAL260, 10}}},
    {0x605, 2,
     {{Raw::U16LowFirst, 0, kNoMask, 0.1, 0.0, true, &VehicleSignals::signal605a, IDC_SIGNAL605A, 10},
      {Raw::U16LowFirst, 2, kNoMask, 0.1, 0.0, true, &VehicleSignals::signal605b, IDC_SIGNAL605B, 10}}},
    {0x601, 2,
     {{Raw::S32LowFirst, 0, kNoMask, 0.0000001, 0.0, false, &VehicleSignals::signal601a, IDC_SIGNAL601A, 12},
      {Raw::S32LowFirst, 4, kNoMask, 0.0000001, 0.0, false, &VehicleSignals::signal601b, IDC_SIGNAL601B, 12}}},
};

// How many data bytes a frame must carry for a row: up to and including the
// highest byte that any of its values reads.
constexpr unsigned Width(Raw raw) {
    switch (raw) {
        case Raw::U8: return 1;
        case Raw::U16HighFirst:
        case Raw::U16LowFirst:
        case Raw::S16LowFirst: return 2;
        case Raw::S32LowFirst: return 4;
    }
    return 8;
}

constexpr std::uint32_t BytesNeeded(const FrameRule& rule) {
    std::uint32_t needed = 0;
    for (int i = 0; i < rule.count; ++i) {
        const std::uint32_t end = rule.values[i].at + Width(rule.values[i].raw);
        if (end > needed) needed = end;
    }
    return needed;
}

constexpr bool AllRowsFitEightBytes() {
    for (const FrameRule& rule : kRules)
        if (BytesNeeded(rule) > 8) return false;
    return true;
}
static_assert(AllRowsFitEightBytes());

// The row for a data frame with an 11-bit identifier that carries every byte
// the row reads. A remote frame carries no data (its length is the length it
// asks for), an error frame none of ours, a 29-bit identifier is another
// signal even where its number equals one of ours, and so is an FD frame. Bytes past the frame's
// length are what the buffer entry held before and are never read.
const FrameRule* FindRule(const CanFrameEntry& entry) noexcept {
    if ((entry.flags & (canMSG_RTR | canMSG_EXT | canMSG_ERROR_FRAME | canFDMSG_FDF)) != 0) return nullptr;
    for (const FrameRule& rule : kRules)
        if (rule.id == entry.id) return entry.dlc >= BytesNeeded(rule) ? &rule : nullptr;
    return nullptr;
}

// Whether a row sets a value the record carries.
constexpr bool FeedsDrivingInputs(const FrameRule& rule) {
    for (int i = 0; i < rule.count; ++i) {
        const auto field = rule.values[i].field;
        if (field == &VehicleSignals::steering || field == &VehicleSignals::throttle ||
            field == &VehicleSignals::brake)
            return true;
    }
    return false;
}

std::int64_t RawCount(const ValueRule& v, const std::uint8_t* d) noexcept {
    const unsigned a = v.at;
    switch (v.raw) {
        case Raw::U8: return d[a];
        case Raw::U16HighFirst: return static_cast<std::int64_t>(d[a] & v.highMask) * 256 + d[a + 1];
        case Raw::U16LowFirst: return d[a + 1] * 256 + d[a];
        case Raw::S16LowFirst: return static_cast<std::int16_t>(static_cast<std::uint16_t>(d[a + 1] << 8 | d[a]));
        case Raw::S32LowFirst:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(d[a]) | static_cast<std::uint32_t>(d[a + 1]) << 8 |
                                             static_cast<std::uint32_t>(d[a + 2]) << 16 |
                                             static_cast<std::uint32_t>(d[a + 3]) << 24);
    }
    return 0;
}

// Double precision throughout, rounded once to float. 0x605 carries two
// odometer-style counters that wrap: a scaled value above 327.67 stands for
// one 655.35 lower, rounded to float a second time.
float Value(const ValueRule& v, const std::uint8_t* d) noexcept {
    float f = static_cast<float>(static_cast<double>(RawCount(v, d)) * v.scale - v.offset);
    if (v.wrap && static_cast<double>(f) > 327.67) f = static_cast<float>(static_cast<double>(f) - 655.35);
    return f;
}

// Computes every value of the frame, then stores each field once with its
// final value; nothing is stored for a frame that FindRule passes over.
const FrameRule* Store(const CanFrameEntry& entry, VehicleSignals& signals, float (&values)[2]) noexcept {
    const FrameRule* rule = FindRule(entry);
    if (rule == nullptr) return nullptr;
    for (int i = 0; i < rule->count; ++i) values[i] = Value(rule->values[i], entry.data);
    for (int i = 0; i < rule->count; ++i)
        (signals.*(rule->values[i].field)).store(values[i], std::memory_order_relaxed);
    return rule;
}

}  // namespace

bool DecodeSignals(const CanFrameEntry& entry, VehicleSignals& signals) noexcept {
    float values[2];
    return Store(entry, signals, values) != nullptr;
}

Decoded DecodeFrame(const CanFrameEntry& entry, ControlTexts& dialog) {
    float values[2];
    const FrameRule* rule = Store(entry, Signals(), values);
    if (rule == nullptr) return Decoded::nothing;
    // All fields are stored before any text is shown.
    char buffers[2][kGeneralFormatBufferSize];
    ControlText texts[2];
    for (int i = 0; i < rule->count; ++i) {
        FormatGeneral(static_cast<double>(values[i]), rule->values[i].digits, buffers[i]);
        texts[i] = {rule->values[i].control, buffers[i]};
    }
    dialog.SetTexts(texts, static_cast<std::size_t>(rule->count));
    return FeedsDrivingInputs(*rule) ? Decoded::drivingInputs : Decoded::signals;
}
