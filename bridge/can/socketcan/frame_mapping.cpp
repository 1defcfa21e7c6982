/*
 * Converts frames field by field between the kernel's classic and FD structs and CanFrame. The
 * receiving functions reject lengths they cannot hold, and the sending ones run CheckOutgoing
 * before copying. Results are built in a local and assigned last, so a rejected frame leaves the
 * output untouched.
 */
#include "can/socketcan/frame_mapping.h"

#include <cstring>

namespace {

// Splits a kernel identifier into number and format: 0x98DAF110 carries the extended flag and
// gives 0x18DAF110 with canMSG_EXT.
std::uint32_t IdentifierFlags(canid_t id, std::uint32_t& flags) {
    const bool extended = (id & CAN_EFF_FLAG) != 0;
    flags = extended ? canMSG_EXT : canMSG_STD;
    return id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
}

// The reverse: an extended 0x123 becomes 0x80000123, which keeps it distinct from the standard
// 0x123.
canid_t KernelId(const CanFrame& in) {
    const bool extended = (in.flags & canMSG_EXT) != 0;
    return static_cast<canid_t>(in.id) | (extended ? CAN_EFF_FLAG : 0u);
}

}  // namespace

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
        // This overwrites the flags, so the remote flag must be added after it.
        entry.id = IdentifierFlags(in.can_id, entry.flags);
        if (in.can_id & CAN_RTR_FLAG) entry.flags |= canMSG_RTR;  // a length, no bytes
        else std::memcpy(entry.data, in.data, in.len);
    }
    out = entry;
    return true;
}

bool FromKernelFdFrame(const canfd_frame& in, std::int64_t timeUs, CanFrame& out) {
    // FD has neither remote nor error frames: the kernel sends none.
    if (!FdLengthValid(in.len) || (in.can_id & (CAN_ERR_FLAG | CAN_RTR_FLAG))) return false;
    CanFrame entry;
    entry.timeUs = timeUs;
    entry.dlc = in.len;
    entry.id = IdentifierFlags(in.can_id, entry.flags);
    entry.flags |= canFDMSG_FDF;
    if (in.flags & CANFD_BRS) entry.flags |= canFDMSG_BRS;
    if (in.flags & CANFD_ESI) entry.flags |= canFDMSG_ESI;
    std::memcpy(entry.data, in.data, in.len);
    out = entry;
    return true;
}

canStatus ToKernelFrame(const CanFrame& in, can_frame& out) {
    // This check must precede the copy below, which takes its byte count from dlc.
    if (const canStatus check = CheckOutgoing(in); check != canOK) return check;
    if (IsFdFrame(in)) return canERR_PARAM;
    can_frame frame{};
    frame.can_id = KernelId(in);
    frame.len = static_cast<std::uint8_t>(in.dlc);
    // A remote frame keeps its length, but its data bytes stay zero.
    if (in.flags & canMSG_RTR) frame.can_id |= CAN_RTR_FLAG;
    else std::memcpy(frame.data, in.data, in.dlc);
    out = frame;
    return canOK;
}

canStatus ToKernelFdFrame(const CanFrame& in, canfd_frame& out) {
    if (const canStatus check = CheckOutgoing(in); check != canOK) return check;
    if (!IsFdFrame(in)) return canERR_PARAM;
    canfd_frame frame{};
    frame.can_id = KernelId(in);
    frame.len = static_cast<std::uint8_t>(in.dlc);
    if (in.flags & canFDMSG_BRS) frame.flags |= CANFD_BRS;
    if (in.flags & canFDMSG_ESI) frame.flags |= CANFD_ESI;
    std::memcpy(frame.data, in.data, in.dlc);
    out = frame;
    return canOK;
}
