// Frames between Qt SerialBus and the CAN layer.
//
// Received: a data frame gets canMSG_STD or canMSG_EXT by its identifier
// format; a remote frame adds canMSG_RTR (dlc = the requested length, no
// data); an error frame gets canMSG_ERROR_FRAME with the error class bits
// (Linux's CAN_ERR_* values, as Qt reports them) as its identifier. Frames
// Qt marks invalid, and CAN FD frames with more than 8 bytes, are not frames
// of this bus and are not delivered.
#pragma once

#include <QCanBusFrame>

#include <cstdint>

#include "can/can_layer.h"
#include "can/qt/send_queue.h"

bool ToCanFrameEntry(const QCanBusFrame& frame, std::uint32_t timeMs, CanFrameEntry& out);

// canOK when `frame` can go on a classic CAN bus: dlc 0..8, an identifier
// that fits its format (11 bits, or 29 with canMSG_EXT), no error frame
// (canERR_NOT_SUPPORTED: a controller raises those itself).
canStatus CheckOutgoing(const OutgoingFrame& frame);
QCanBusFrame ToQCanBusFrame(const OutgoingFrame& frame);
