// What the programs ask of the CAN layer beyond the six operations: the
// adapters channels are numbered over, opening a named device, and per
// handle what its channel (channel_device.h) tells. ChannelRegistry
// (channel_registry.h) is the one implementation of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "can/can_backend.h"
#include "can/channel_info.h"
#include "can/device_id.h"
#include "can/channel_device.h"
#include "can/receive_queue.h"

class ChannelBackend : public DescribedCanBackend {
public:
    // The adapters channels are numbered over, in this backend's order.
    virtual std::vector<CanDeviceId> Adapters() = 0;
    // canOpenChannel for a device named outright (as VELMAR_CAN_DEVICE pins it).
    virtual canHandle OpenDevice(const CanDeviceId& device, int flags) = 0;
    // Describe (ChannelInfo) gives "<plugin> <interface>" of an open handle.

    // The name of the bus an open handle is on, as a candump log names it:
    // the interface ("can0", "usb0"), or on Qt's virtual bus the bus of the
    // address ("can1" of tcp://127.0.0.1:40001/can1); empty otherwise.
    virtual std::string BusName(canHandle handle) = 0;
    virtual ReceiveCounters Counters(canHandle handle) = 0;
    // Whether the device of an open handle is connected right now.
    virtual bool IsUp(canHandle handle) = 0;
    // ChannelInfo's ReadWaitStamped: every backend of ours stamps its frames.
    canStatus ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) override = 0;
    // For a reader that must keep every frame (a capture); a backend that
    // cannot hold its senders back keeps dropping the oldest as before.
    virtual void KeepEveryFrame(canHandle handle) = 0;
    // Waits until nothing accepted waits on this side of the device (our
    // virtual bus: until the server's end has it), while frames go out at
    // least every `timeout`, then counts.
    virtual SendCounters FinishSending(canHandle handle, std::chrono::milliseconds timeout) = 0;

    bool Pinnable() const override { return true; }
};
