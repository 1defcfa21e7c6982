// One classic CAN frame as this system passes it around: between the CAN
// layer and its backends, in the receive and send queues, on Qt's virtual
// bus lines, in candump logs and in the synthetic drive. canReadWait's
// buffer layout (CanFrameEntry, can_layer.h) is made from it.
#pragma once

#include <cstdint>

#include "can/can_layer.h"

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;

struct CanFrame {
    std::uint32_t id = 0;      // of an error frame: ErrorFrameId(its class)
    std::uint32_t flags = 0;   // canMSG_STD or canMSG_EXT, canMSG_RTR, canMSG_ERROR_FRAME, canMSGERR_*
    std::uint32_t dlc = 0;     // 0 to 8; of a remote frame, the length it asks for (and no data)
    std::uint8_t data[8] = {};
    // When the frame was received, in microseconds: from a device, since
    // the Unix epoch (0 when the device does not tell); from a log, since
    // the log's epoch; from the synthetic drive, since the drive's start.
    std::int64_t timeUs = 0;
};

// A frame as a channel received it: frame.timeUs is the device's reception
// time, timeMs the same moment on the channel's millisecond clock (what
// canReadWait reports).
struct ReceivedFrame {
    CanFrame frame;
    std::uint32_t timeMs = 0;
};

// The one rule for error frames: the identifier is the error class (bus
// off 0x40, no ACK 0x20, restarted 0x100, ...) with kErrorFrameIdBit set,
// as SocketCAN and candump write it.
constexpr std::uint32_t ErrorFrameId(std::uint32_t errorClass) {
    return (errorClass & kMaxExtendedId) | kErrorFrameIdBit;
}
constexpr bool IsErrorFrameId(std::uint32_t id) { return (id & kErrorFrameIdBit) != 0; }

// canOK when `frame` can go on a classic CAN bus: dlc 0..8, an identifier
// that fits its format (11 bits, or 29 with canMSG_EXT), no error frame
// (canERR_NOT_SUPPORTED: a controller raises those itself).
constexpr canStatus CheckOutgoing(const CanFrame& frame) {
    if (frame.flags & canMSG_ERROR_FRAME) return canERR_NOT_SUPPORTED;
    if (frame.dlc > 8) return canERR_PARAM;
    const std::uint32_t limit = (frame.flags & canMSG_EXT) ? kMaxExtendedId : kMaxStandardId;
    if (frame.id > limit) return canERR_PARAM;
    return canOK;
}

// What canReadWait hands out for `frame`, received at `timeMs` on the
// layer's millisecond clock.
inline CanFrameEntry ToCanFrameEntry(const CanFrame& frame, std::uint32_t timeMs) {
    CanFrameEntry e;
    e.id = static_cast<std::int32_t>(frame.id);
    for (int i = 0; i < 8; ++i) e.data[i] = frame.data[i];
    e.dlc = frame.dlc;
    e.flags = frame.flags;
    e.time = timeMs;
    return e;
}
