// One open CAN channel, as a backend's factory (device_factory.h) hands it
// out: reading and writing frames, the bit rate, how the device is doing and
// what became of the frames written. The channel registry
// (channel_registry.h) owns every open channel and gives it its handle.
//
// Threading contract every channel keeps: Write, Health and the counters
// may be called from any thread while another thread waits in Read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "can/can_frame.h"
#include "can/can_layer.h"
#include "can/channel_health.h"
#include "can/device_id.h"
#include "can/receive_queue.h"

// What became of the frames Write accepted on a channel.
struct SendCounters {
    std::uint64_t accepted = 0;  // by Write
    std::uint64_t written = 0;   // handed to the device
    std::uint64_t failed = 0;    // never handed to the device (it went away, or kept refusing them)
};

class ChannelDevice {
public:
    virtual ~ChannelDevice() = default;

    // The device this channel is open on.
    virtual const CanDeviceId& Id() const = 0;
    // The name of the bus, as a candump log names it: the interface ("can0",
    // "usb0"), or on a virtual bus the bus of its address ("can1" of
    // tcp://127.0.0.1:40001/can1).
    virtual std::string BusName() const { return Id().interface; }

    // The bit rate in bits per second (1 to 1,000,000), kept for every
    // reopen of the device: canOK, or why not.
    virtual canStatus SetBitRate(std::uint32_t bitsPerSecond) = 0;
    // CAN FD's data-phase bit rate in bits per second, kept like the bit
    // rate: canOK, or canERR_NOT_SUPPORTED where the device has no FD.
    virtual canStatus SetDataBitRate(std::uint32_t /*bitsPerSecond*/) { return canERR_NOT_SUPPORTED; }
    // Listen only: the controller takes part in no traffic (no
    // acknowledgement, no error frame, nothing sent): canOK, or
    // canERR_NOT_SUPPORTED where the device cannot.
    virtual canStatus SetListenOnly() { return canERR_NOT_SUPPORTED; }
    // What this channel changed on its device's controller because it was
    // asked (bit rates, modes), one item each in words ("bit rate set to
    // 250000 (was 500000)"); empty when it changed nothing.
    virtual std::vector<std::string> ControllerChanges() { return {}; }
    // Puts the controller back as the channel found it before it changed
    // it, its link up or down as it was then, and asks nothing of it from
    // here on: canOK (also when nothing was changed), or why not. `found`
    // says what it was put back to ("bit rate 500000, link up"; "" when
    // nothing was changed).
    virtual canStatus PutBackController(std::string& found) {
        found.clear();
        return canOK;
    }
    // Whether FD frames come through Read and go through Write (else Write
    // refuses them with canERR_NOT_SUPPORTED).
    virtual bool CarriesFd() const { return false; }
    virtual canStatus BusOn() = 0;
    // Blocks up to timeoutMs: canOK and the oldest frame in `out` (its
    // frame.timeUs the device's reception time, timeMs the same moment on
    // the channel's millisecond clock), or a status that means no frame
    // (and leaves `out` untouched).
    virtual canStatus Read(ReceivedFrame& out, std::uint32_t timeoutMs) = 0;
    // The frame as canWrite hands it in (identifier, dlc and flags
    // unchecked): canOK once it is queued for the device, or why not.
    virtual canStatus Write(const CanFrame& frame) = 0;

    virtual ReceiveCounters Counters() const = 0;
    // Whether the device is connected right now.
    virtual bool IsUp() const = 0;
    // For a reader that must keep every frame (a capture); a device that
    // cannot hold its senders back keeps dropping the oldest as before.
    virtual void KeepEveryFrame() {}
    // Waits until nothing accepted waits on this side of the device (a
    // virtual bus: until the server's end has it), while frames go out at
    // least every `timeout`, then counts.
    virtual SendCounters FinishSending(std::chrono::milliseconds timeout) = 0;

    // For the status line, from the calls above. Any thread; does not block
    // for long.
    virtual ChannelHealth Health() {
        const ReceiveCounters rx = Counters();
        ChannelHealth health;
        health.known = true;
        health.up = IsUp();
        health.received = rx.received;
        health.dropped = rx.lost;
        health.sendFailures = FinishSending(std::chrono::milliseconds(0)).failed;
        health.fd = CarriesFd();
        return health;
    }
};
