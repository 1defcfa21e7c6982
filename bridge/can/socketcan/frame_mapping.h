// Frames between the kernel's struct can_frame and the layer's entries.
//
// A data or remote frame keeps its identifier, with canMSG_STD or canMSG_EXT
// for its format. An error frame (the kernel sets CAN_ERR_FLAG in can_id)
// becomes canMSG_ERROR_FRAME with identifier = its class | kErrorFrameIdBit
// and the controller's eight detail bytes as data.
#pragma once

#include <linux/can.h>

#include <cstdint>

#include "can/can_layer.h"

// false for what the layer has no entry for (a frame longer than 8 bytes).
bool FromKernelFrame(const can_frame& in, std::uint32_t timeMs, CanFrameEntry& out);

// canOK and `out` filled, or the status canWrite gives for the frame:
// canERR_PARAM for an identifier out of its format's range or more than 8
// bytes, canERR_NOT_SUPPORTED for an error frame (a controller raises
// those itself).
canStatus ToKernelFrame(std::int32_t id, const void* msg, std::uint32_t dlc, std::uint32_t flags, can_frame& out);
