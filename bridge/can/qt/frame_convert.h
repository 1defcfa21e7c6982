// Frames between Qt SerialBus and the CAN layer.
//
// Received: a data frame gets canMSG_STD or canMSG_EXT by its identifier
// format; a remote frame adds canMSG_RTR (dlc = the requested length, no
// data); an error frame gets canMSG_ERROR_FRAME and ErrorFrameId of the
// error class bits (Linux's CAN_ERR_* values, as Qt reports them); an FD
// frame adds canFDMSG_FDF, and canFDMSG_BRS and canFDMSG_ESI as Qt has its
// bit-rate switch and error state indicator (dlc = its 0 to 64 bytes).
// Frames of no length FD has, FD remote frames and classic ones over 8 bytes
// are not delivered.
//
// Sent: the same both ways; an FD frame is one of Qt's flexible data rate.
#pragma once

#include <QCanBusFrame>

#include <cstdint>

#include "can/can_frame.h"

// `timeUs` becomes the frame's time.
bool ToCanFrame(const QCanBusFrame& frame, std::int64_t timeUs, CanFrame& out);

QCanBusFrame ToQCanBusFrame(const CanFrame& frame);
