// What a Qt SerialBus device of a kernel SocketCAN interface is given
// before it connects, so that connecting leaves the bus as it was found.
//
// Qt's SocketCAN plug-in starts every device with a bit rate of its own
// (500 kbit/s) and applies it through libsocketcan when it connects: the
// kernel takes it while the link is down, so a link left down at another
// rate would be changed by a mere capture. The rate is taken off the device
// here; a rate that was asked is set as the native backend sets it
// (kernel_link.h). And the plug-in takes no FD frame unless told (without
// CAN_RAW_FD_FRAMES the kernel hands its socket none): a link that carries
// FD frames gets them.
#pragma once

#include <QCanBusDevice>

// false when the device keeps a bit rate of its own all the same: it must
// not connect then.
bool LeaveKernelBusAsFound(QCanBusDevice& device, bool linkCarriesFd);
