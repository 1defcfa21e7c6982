#include "can/socketcan/frame_mapping.h"

#include <cstring>

bool FromKernelFrame(const can_frame& in, std::int64_t timeUs, CanFrame& out) {
    if (in.len > CAN_MAX_DLEN) return false;
    CanFrame entry;
    entry.timeUs = timeUs;
    entry.dlc = in.len;
    if (in.can_id & CAN_ERR_FLAG) {
        entry.id = ErrorFrameId(in.can_id & CAN_ERR_MASK);
        entry.flags = canMSG_ERROR_FRAME;
        std::memcpy(entry.data, in.data, in.len);
    } else {
        const bool extended = (in.can_id & CAN_EFF_FLAG) != 0;
        entry.id = in.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
        entry.flags = extended ? canMSG_EXT : canMSG_STD;
        if (in.can_id & CAN_RTR_FLAG) entry.flags |= canMSG_RTR;  // a length, no bytes
        else std::memcpy(entry.data, in.data, in.len);
    }
    out = entry;
    return true;
}

canStatus ToKernelFrame(const CanFrame& in, can_frame& out) {
    if (in.flags & canMSG_ERROR_FRAME) return canERR_NOT_SUPPORTED;
    if (in.dlc > CAN_MAX_DLEN) return canERR_PARAM;
    const bool extended = (in.flags & canMSG_EXT) != 0;
    if (in.id > (extended ? CAN_EFF_MASK : CAN_SFF_MASK)) return canERR_PARAM;
    can_frame frame{};
    frame.can_id = static_cast<canid_t>(in.id) | (extended ? CAN_EFF_FLAG : 0u);
    frame.len = static_cast<std::uint8_t>(in.dlc);
    if (in.flags & canMSG_RTR) frame.can_id |= CAN_RTR_FLAG;
    else std::memcpy(frame.data, in.data, in.dlc);
    out = frame;
    return canOK;
}
