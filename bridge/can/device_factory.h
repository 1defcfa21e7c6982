// A CAN backend as the channel registry sees it: it names the adapters it
// can open and opens a device. Everything a channel does after that is the
// channel's own (channel_device.h); handles, exclusive use and what channel
// 0 stands for are the registry's (channel_registry.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_layer.h"
#include "can/channel_device.h"
#include "can/device_id.h"

// The outcome of an open: canOK and the channel, or a status and, where the
// backend knows more than the status says, the reason in words ("cannot
// reach 127.0.0.1:40001: connection refused").
struct OpenedDevice {
    canStatus status = canERR_NOTFOUND;
    std::string why;
    std::unique_ptr<ChannelDevice> channel;

    static OpenedDevice Failed(canStatus status, std::string why = std::string()) {
        return {status, std::move(why), nullptr};
    }
};

class DeviceFactory {
public:
    virtual ~DeviceFactory() = default;
    // Called at every canInitializeLibrary; a factory with a thread of its
    // own starts it here (and at the first use otherwise).
    virtual void Start() {}
    // Whether the devices of a plugin ("socketcan", "virtualcan") are this
    // factory's to open. The registry asks its factories in order; the
    // first that serves a plugin opens its devices and lists its adapters.
    virtual bool Serves(std::string_view plugin) const = 0;
    // The adapters channels are numbered over, in this factory's order:
    // real adapters only, never a virtual bus (which is reached by naming it).
    virtual std::vector<CanDeviceId> Adapters() = 0;
    // Opens the device, which the registry has reserved for this open.
    virtual OpenedDevice Open(const CanDeviceId& device) = 0;
};
