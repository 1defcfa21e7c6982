// The channels of a backend of the six CAN operations (the CAN library's
// canlib32.dll on Windows) as a channel registry's devices: plugin
// `plugin` ("canlib"), one device per channel number of the backend,
// "canlib:0", "canlib:1", ... Each open is a canOpenChannel of that number
// and the device's calls are the backend's on that handle, so the programs
// built on the registry (can-frame-player) run over the backend as they do
// over any other factory.
//
// What the six operations cannot do, the devices refuse or leave unknown:
// no listen-only, no CAN FD, no health (the library tells nothing of the
// kind), no reception time on the wall clock (the library's is its own
// millisecond count). Frames the backend accepted are handed to it, so they
// count as written once canWrite said canOK.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "can/channel_info.h"
#include "can/device_factory.h"

class BackendDeviceFactory final : public DeviceFactory {
public:
    // `backend` outlives the factory and every channel it opens. The
    // backend cannot count its channels: `adapters` is how many are listed
    // (channel 0 on, in order); a channel beyond them opens when it is named.
    BackendDeviceFactory(DescribedCanBackend& backend, std::string plugin, int adapters = 1);

    void Start() override;  // canInitializeLibrary: the library is looked for
    bool Serves(std::string_view plugin) const override { return plugin == plugin_; }
    std::vector<CanDeviceId> Adapters() override;
    // The interface is the channel number ("0"); anything else is no such
    // channel.
    OpenedDevice Open(const CanDeviceId& device) override;

private:
    DescribedCanBackend& backend_;
    const std::string plugin_;
    const int adapters_;
};
