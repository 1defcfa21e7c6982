// Qt SerialBus as a CAN backend: SocketCAN, PEAK, TinyCAN, PassThru and
// Qt's virtual bus.
//
// Its adapters are the CAN interfaces the machine offers, in the order of
// Qt's plugins and then of each plugin's devices. Qt's virtual bus is never
// among them: it listens on a local TCP port, and it is used only when
// VELMAR_CAN_DEVICE=<plugin>:<interface> (device_id.h) pins channel 0 to a
// device, for instance
//
//   VELMAR_CAN_DEVICE=socketcan:can1
//   VELMAR_CAN_DEVICE=virtualcan:tcp://127.0.0.1:40001/can0
//
// The devices live in one I/O thread of the backend's own with its own event
// loop; callers need none. On Qt's virtual bus the thread in canReadWait
// reads the bus's connection itself (the I/O thread connects, reconnects
// and sends), so frames reach it without a hop between threads. The programs reach it through
// ProgramCanBackend() (can/program_can_backend.h), which sends SocketCAN
// interfaces to the native backend instead; tests call
// SelectCanBackend(&QtCanBackendInstance()). The channels are safe to use
// from any thread. It is stopped when the QCoreApplication (or
// QApplication) is destroyed; after that reads deliver no frame and writes
// fail.
//
// A device that goes away (adapter unplugged, virtual bus gone) makes reads
// deliver no frame and writes fail with canERR_NOCHANNELS; the backend opens
// it again by itself, trying every quarter of a second.
//
// Qt's virtual bus is reached through a client of our own with bounded
// buffers (virtual_bus_device.h). It is served by the first process that
// connects to its port (virtual_bus_server.h; Qt's own tools serve it the
// same way); when that process ends the bus is gone until some client
// connects again (and then serves it). A process serves at most one port.
#pragma once


#include "can/channel_registry.h"
#include "can/device_factory.h"

// A process-lifetime object, never destroyed. Its channels' BusName on Qt's
// virtual bus is the bus of the address; a channel's time is the device's
// (SocketCAN: the kernel's time stamp); KeepEveryFrame makes a full receive
// queue on Qt's virtual bus hold the bus's senders back instead of dropping
// the oldest frames (other devices drop them as before).
DeviceFactory& QtDevices();

// A channel registry (channel_registry.h) over QtDevices() alone, for the
// tests and benches of this backend; a process-lifetime object.
ChannelRegistry& QtCanBackendInstance();
