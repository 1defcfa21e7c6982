// The virtual CAN bus as a CAN backend: the devices of the plugin
// "virtualcan", "virtualcan:tcp://HOST:PORT/canN" (virtual_bus_client.h).
// It lists no adapters: a virtual bus is reached only by naming it, for
// instance VELMAR_CAN_DEVICE=virtualcan:tcp://127.0.0.1:40001/can0.
//
// A bus is served by the first process that connects to its port
// (virtual_bus_server.h; Qt's own tools serve it the same way); when that
// process ends the bus is gone until some client connects again (and then
// serves it). A process serves at most one port. Qt SerialBus's own
// "virtualcan" plug-in, which buffers without bound, is never used.
//
// The clients live in one I/O thread of the backend's own with its own
// event loop; callers need none. The thread in canReadWait reads the bus's
// connection itself (the I/O thread connects, reconnects and sends), so
// frames reach it without a hop between threads. The channels are safe to
// use from any thread. The backend is stopped when the QCoreApplication (or
// QApplication) is destroyed, after what canWrite accepted has been
// delivered (for a while at most); after that reads deliver no frame and
// writes fail.
//
// A bus that goes away makes reads deliver no frame and writes fail with
// canERR_NOCHANNELS; the channel connects again by itself, trying every
// quarter of a second.
#pragma once

#include "can/channel_registry.h"
#include "can/device_factory.h"

inline constexpr const char* kVirtualBusPlugin = "virtualcan";

// A process-lifetime object, never destroyed. Its channels' BusName is the
// bus of the address ("can1" of tcp://127.0.0.1:40001/can1); a channel's
// time is when its reader took the frame off the connection; a frame counts
// as written once the server's end has it; KeepEveryFrame makes a full
// receive queue hold the bus's senders back instead of dropping the oldest
// frames.
DeviceFactory& VirtualBusDevices();

// A channel registry (channel_registry.h) over VirtualBusDevices() alone,
// for the tests, benches and tools that play on the virtual bus; a
// process-lifetime object.
ChannelRegistry& VirtualBusCanBackend();
