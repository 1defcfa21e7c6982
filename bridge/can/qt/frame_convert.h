// Frames between Qt SerialBus and the CAN layer.
//
// Received: a data frame gets canMSG_STD or canMSG_EXT by its identifier
// format; a remote frame adds canMSG_RTR (dlc = the requested length, no
// data); an error frame gets canMSG_ERROR_FRAME and ErrorFrameId of the
// error class bits (Linux's CAN_ERR_* values, as Qt reports them). Frames
// Qt marks invalid, and CAN FD frames with more than 8 bytes, are not frames
// of this bus and are not delivered.
#pragma once

#include <QCanBusFrame>

#include <cstdint>

#include "can/can_frame.h"

// `timeUs` becomes the frame's time.
bool ToCanFrame(const QCanBusFrame& frame, std::int64_t timeUs, CanFrame& out);

QCanBusFrame ToQCanBusFrame(const CanFrame& frame);
