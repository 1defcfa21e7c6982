// The CAN layer on Qt SerialBus: SocketCAN, PEAK, TinyCAN, PassThru and
// Qt's virtual bus behind the six CAN operations.
//
// Channel N is the N-th CAN interface the machine offers, in the order of
// Qt's plugins and then of each plugin's devices. Qt's virtual bus is never
// among them: it listens on a local TCP port, and it is used only when
// VELMAR_CAN_DEVICE=<plugin>:<interface> (device_id.h) pins channel 0 to a
// device, for instance
//
//   VELMAR_CAN_DEVICE=socketcan:can1
//   VELMAR_CAN_DEVICE=virtualcan:tcp://127.0.0.1:40001/can0
//
// The devices live in one I/O thread of the backend's own with its own event
// loop; callers need none. The programs reach it through
// ProgramCanBackend() (can/program_can_backend.h), which sends SocketCAN
// interfaces to the native backend instead; tests call
// SelectCanBackend(&QtCanBackendInstance()). The backend is safe to use from
// any thread. It is stopped when the QCoreApplication (or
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

#include <chrono>
#include <cstdint>
#include <string>

#include "can/channel_backend.h"
#include "can/qt/receive_queue.h"

// A process-lifetime object, never destroyed. Its Adapters() are the
// numbered channels above; OpenDevice opens a device as the variable pins it.
ChannelBackend& QtCanBackendInstance();

// "<plugin> <interface>" of an open handle, e.g. "virtualcan can0"; empty
// for a handle that is not open.
std::string DescribeQtChannel(canHandle handle);

// What the receive queue of an open handle has seen; all zero for a handle
// that is not open.
ReceiveCounters QtChannelCounters(canHandle handle);

// Whether the device of an open handle is connected right now.
bool QtChannelIsUp(canHandle handle);

// canReadWait, with the time the device received the frame (microseconds
// since the Unix epoch; SocketCAN: the kernel's time stamp) in `receivedUs`.
canStatus QtReadWaitStamped(canHandle handle, CanFrameEntry& out, std::int64_t& receivedUs, std::uint32_t timeoutMs);

// For a reader that must keep every frame (a capture): on Qt's virtual bus
// a full receive queue then holds the bus's senders back instead of
// dropping the oldest frames (other devices drop them as before).
void QtKeepEveryFrame(canHandle handle);

// What became of the frames canWrite accepted on a handle.
using QtSendCounters = SendCounters;
// Waits up to `timeout` until nothing canWrite accepted on the handle waits
// on this side of the device (a socket's own buffer included), then counts.
// Accepted frames neither written nor failed were still waiting.
QtSendCounters QtFinishSending(canHandle handle, std::chrono::milliseconds timeout);
