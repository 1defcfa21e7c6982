// What the dialog asks of the CAN backend a program selected, for its status
// line and its reader: how to name the channel it opened, why an open
// failed and what it tried, how the device of an open handle is doing, and
// frames with the time they were received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "can/can_backend.h"
#include "can/can_layer.h"
#include "can/channel_health.h"

class ChannelInfo {
public:
    virtual ~ChannelInfo() = default;
    // A name for the device of an open handle ("socketcan can0"); empty for
    // a handle that is not open.
    virtual std::string Describe(canHandle handle) = 0;
    // Why the last open failed, when the backend knows more than the status
    // code says ("": nothing to add).
    virtual std::string OpenFailureText() { return std::string(); }
    // What channel 0 stands for, "<plugin>:<interface>" each: the pinned
    // device alone, or the adapters channels are numbered over, channel 0
    // first (empty: there was none, or the backend does not say).
    virtual std::vector<std::string> OpenCandidates() { return {}; }
    // Whether channel 0 can be pinned to a device (VELMAR_CAN_DEVICE).
    virtual bool Pinnable() const { return false; }
    // Any thread. Must not block for long: the UI thread asks once a second.
    virtual ChannelHealth Health(canHandle /*handle*/) { return {}; }
    // canReadWait, as the frame came from the device: out.timeUs is when the
    // device received it, in microseconds since the Unix epoch (0 where the
    // backend does not tell).
    virtual canStatus ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) {
        CanFrameEntry e;
        const canStatus status = canReadWait(handle, &e.id, e.data, &e.dlc, &e.flags, &e.time, timeoutMs);
        if (status != canOK) return status;
        out = CanFrame{};
        out.id = static_cast<std::uint32_t>(e.id);
        out.flags = e.flags;
        out.dlc = e.dlc;
        for (int i = 0; i < 8; ++i) out.data[i] = e.data[i];
        return canOK;
    }
};

// A backend of the six CAN operations that answers the dialog as well.
class DescribedCanBackend : public CanBackend, public ChannelInfo {};
