// Frames between the kernel's struct can_frame and the layer's CanFrame.
//
// A data or remote frame keeps its identifier, with canMSG_STD or canMSG_EXT
// for its format. An error frame (the kernel sets CAN_ERR_FLAG in can_id)
// becomes canMSG_ERROR_FRAME with identifier ErrorFrameId(its class) and
// the controller's eight detail bytes as data.
#pragma once

#include <linux/can.h>

#include <cstdint>

#include "can/can_frame.h"

// false for what the layer has no frame for (one longer than 8 bytes).
// `timeUs` becomes the frame's time.
bool FromKernelFrame(const can_frame& in, std::int64_t timeUs, CanFrame& out);

// canOK and `out` filled, or the status canWrite gives for the frame:
// canERR_PARAM for an identifier out of its format's range or more than 8
// bytes, canERR_NOT_SUPPORTED for an error frame (a controller raises
// those itself).
canStatus ToKernelFrame(const CanFrame& in, can_frame& out);
