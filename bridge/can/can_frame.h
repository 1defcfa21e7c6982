// One CAN frame, classic or FD, as this system passes it around: between
// the CAN layer and its backends, in the receive and send queues, on the
// virtual bus lines, in candump logs and in the synthetic drive.
// canReadWait's buffer layout (CanFrameEntry, can_layer.h) is made from it.
#pragma once

#include <cstdint>

#include "can/can_layer.h"

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
inline constexpr std::uint32_t kClassicMaxData = 8;
inline constexpr std::uint32_t kFdMaxData = 64;

struct CanFrame {
    std::uint32_t id = 0;      // of an error frame: ErrorFrameId(its class)
    std::uint32_t flags = 0;   // canMSG_STD or canMSG_EXT, canMSG_RTR, canMSG_ERROR_FRAME, canMSGERR_*, canFDMSG_*
    // Bytes of data: 0 to 8 (an FD frame: FdLengthValid); of a remote
    // frame, the length it asks for (and no data).
    std::uint32_t dlc = 0;
    std::uint8_t data[kFdMaxData] = {};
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

constexpr bool IsFdFrame(const CanFrame& frame) { return (frame.flags & canFDMSG_FDF) != 0; }

// The lengths an FD frame can have: 0 to 8, 12, 16, 20, 24, 32, 48, 64.
constexpr bool FdLengthValid(std::uint32_t length) {
    if (length <= 8) return true;
    switch (length) {
        case 12: case 16: case 20: case 24: case 32: case 48: case 64: return true;
        default: return false;
    }
}
// The 4-bit length code of an FD frame of a valid length, and back (codes
// 9 to 15 stand for 12 to 64 bytes).
constexpr std::uint8_t FdLengthCode(std::uint32_t length) {
    constexpr std::uint32_t kLong[] = {12, 16, 20, 24, 32, 48, 64};
    if (length <= 8) return static_cast<std::uint8_t>(length);
    for (std::uint8_t i = 0; i < 7; ++i)
        if (length <= kLong[i]) return static_cast<std::uint8_t>(9 + i);
    return 15;
}
constexpr std::uint32_t FdLengthOfCode(std::uint8_t code) {
    constexpr std::uint32_t kLong[] = {12, 16, 20, 24, 32, 48, 64};
    return code <= 8 ? code : kLong[(code > 15 ? 15 : code) - 9];
}

// canOK when `frame` can go on a CAN bus: an identifier that fits its
// format (11 bits, or 29 with canMSG_EXT); classic: dlc 0..8; FD
// (canFDMSG_FDF): a valid FD length and no remote frame; canFDMSG_BRS and
// canFDMSG_ESI only on an FD frame; no error frame (canERR_NOT_SUPPORTED: a
// controller raises those itself).
constexpr canStatus CheckOutgoing(const CanFrame& frame) {
    if (frame.flags & canMSG_ERROR_FRAME) return canERR_NOT_SUPPORTED;
    if (IsFdFrame(frame)) {
        if ((frame.flags & canMSG_RTR) || !FdLengthValid(frame.dlc)) return canERR_PARAM;
    } else {
        if (frame.flags & (canFDMSG_BRS | canFDMSG_ESI)) return canERR_PARAM;
        if (frame.dlc > kClassicMaxData) return canERR_PARAM;
    }
    const std::uint32_t limit = (frame.flags & canMSG_EXT) ? kMaxExtendedId : kMaxStandardId;
    if (frame.id > limit) return canERR_PARAM;
    return canOK;
}

// What canReadWait hands out for `frame`, received at `timeMs` on the
// layer's millisecond clock: of an FD frame, its first 8 bytes, its whole
// length in dlc and its canFDMSG_* flags.
inline CanFrameEntry ToCanFrameEntry(const CanFrame& frame, std::uint32_t timeMs) {
    CanFrameEntry e;
    e.id = static_cast<std::int32_t>(frame.id);
    for (std::uint32_t i = 0; i < kClassicMaxData; ++i) e.data[i] = frame.data[i];
    e.dlc = frame.dlc;
    e.flags = frame.flags;
    e.time = timeMs;
    return e;
}
