// Qt SerialBus as a CAN backend: SocketCAN, PEAK, TinyCAN, PassThru.
//
// Its adapters are the CAN interfaces the machine offers, in the order of
// Qt's plugins and then of each plugin's devices. Virtual interfaces (a
// kernel's vcan or vxcan) are never among them: they are used only when
// VELMAR_CAN_DEVICE=<plugin>:<interface> (device_id.h) pins channel 0 to a
// device, for instance VELMAR_CAN_DEVICE=socketcan:can1. Qt's own virtual
// bus plug-in ("virtualcan") it neither lists nor opens: the virtual bus is
// a backend of its own (can/virtualbus/virtual_bus_devices.h).
//
// The devices live in one I/O thread of the backend's own with its own event
// loop (can/qtio/qt_io_thread.h); callers need none. The programs reach it
// through ProgramCanBackend() (can/program_can_backend.h), which sends
// SocketCAN interfaces to the native backend instead; tests call
// SelectCanBackend(&QtCanBackendInstance()). The channels are safe to use
// from any thread. It is stopped when the QCoreApplication (or
// QApplication) is destroyed; after that reads deliver no frame and writes
// fail.
//
// A device that goes away (adapter unplugged) makes reads deliver no frame
// and writes fail with canERR_NOCHANNELS; the backend opens it again by
// itself, trying every quarter of a second.
#pragma once

#include "can/channel_registry.h"
#include "can/device_factory.h"

// A process-lifetime object, never destroyed. A channel's time is the
// device's (SocketCAN: the kernel's time stamp); a full receive queue drops
// the oldest frames, KeepEveryFrame or not.
DeviceFactory& QtDevices();

// A channel registry (channel_registry.h) over QtDevices() alone, for the
// tests and benches of this backend; a process-lifetime object.
ChannelRegistry& QtCanBackendInstance();
