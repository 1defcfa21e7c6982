// Frames between the kernel's struct can_frame / canfd_frame and the
// layer's CanFrame.
//
// A data or remote frame keeps its identifier, with canMSG_STD or canMSG_EXT
// for its format. An error frame (the kernel sets CAN_ERR_FLAG in can_id)
// becomes canMSG_ERROR_FRAME with identifier ErrorFrameId(its class) and
// the controller's eight detail bytes as data. An FD frame (a canfd_frame,
// CANFD_MTU bytes on the socket) carries canFDMSG_FDF, and canFDMSG_BRS /
// canFDMSG_ESI for the kernel's CANFD_BRS / CANFD_ESI.
#pragma once

#include <linux/can.h>

#include <cstdint>

#include "can/can_frame.h"

// false for what the layer has no frame for (one longer than 8 bytes).
// `timeUs` becomes the frame's time.
bool FromKernelFrame(const can_frame& in, std::int64_t timeUs, CanFrame& out);
// An FD frame; false for a length no FD frame has.
bool FromKernelFdFrame(const canfd_frame& in, std::int64_t timeUs, CanFrame& out);

// canOK and `out` filled, or the status canWrite gives for the frame
// (CheckOutgoing): canERR_PARAM for an identifier out of its format's range
// or more than 8 bytes, canERR_NOT_SUPPORTED for an error frame (a
// controller raises those itself). An FD frame is canERR_PARAM here: it
// goes out as a canfd_frame.
canStatus ToKernelFrame(const CanFrame& in, can_frame& out);
// The same for an FD frame (canFDMSG_FDF): a valid FD length, no remote
// frame; its BRS and ESI flags. A classic frame is canERR_PARAM here.
canStatus ToKernelFdFrame(const CanFrame& in, canfd_frame& out);
