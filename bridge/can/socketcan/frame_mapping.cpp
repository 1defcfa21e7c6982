#include "can/socketcan/frame_mapping.h"

#include <cstring>

bool FromKernelFrame(const can_frame& in, std::uint32_t timeMs, CanFrameEntry& out) {
    if (in.len > CAN_MAX_DLEN) return false;
    CanFrameEntry entry;
    entry.time = timeMs;
    entry.dlc = in.len;
    if (in.can_id & CAN_ERR_FLAG) {
        entry.id = static_cast<std::int32_t>((in.can_id & CAN_ERR_MASK) | kErrorFrameIdBit);
        entry.flags = canMSG_ERROR_FRAME;
        std::memcpy(entry.data, in.data, in.len);
    } else {
        const bool extended = (in.can_id & CAN_EFF_FLAG) != 0;
        entry.id = static_cast<std::int32_t>(in.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK));
        entry.flags = extended ? canMSG_EXT : canMSG_STD;
        if (in.can_id & CAN_RTR_FLAG) entry.flags |= canMSG_RTR;  // a length, no bytes
        else std::memcpy(entry.data, in.data, in.len);
    }
    out = entry;
    return true;
}

canStatus ToKernelFrame(std::int32_t id, const void* msg, std::uint32_t dlc, std::uint32_t flags, can_frame& out) {
    if (flags & canMSG_ERROR_FRAME) return canERR_NOT_SUPPORTED;
    if (dlc > CAN_MAX_DLEN || id < 0) return canERR_PARAM;
    const bool extended = (flags & canMSG_EXT) != 0;
    if (static_cast<std::uint32_t>(id) > (extended ? CAN_EFF_MASK : CAN_SFF_MASK)) return canERR_PARAM;
    can_frame frame{};
    frame.can_id = static_cast<canid_t>(id) | (extended ? CAN_EFF_FLAG : 0u);
    frame.len = static_cast<std::uint8_t>(dlc);
    if (flags & canMSG_RTR) frame.can_id |= CAN_RTR_FLAG;
    else if (msg != nullptr && dlc > 0) std::memcpy(frame.data, msg, dlc);
    out = frame;
    return canOK;
}
