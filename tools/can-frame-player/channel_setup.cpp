#include "channel_setup.h"

#include <cstdio>

#include "exit_codes.h"

namespace {

int NotSetUp(const std::string& device, const std::string& what, canStatus status) {
    std::fprintf(stderr, "can-frame-player: %s: %s not set: %s\n", device.c_str(), what.c_str(),
                 CanStatusText(status));
    return kExitUnavailable;
}

}  // namespace

int SetUpChannel(const PlayerOptions& o, ChannelRegistry& registry, canHandle handle, const std::string& device) {
    ChannelDevice* channel = registry.Channel(handle);
    if (channel == nullptr) {
        std::fprintf(stderr, "can-frame-player: %s is not open\n", device.c_str());
        return kExitUnavailable;
    }
    // Listen-only comes first: a device that cannot would acknowledge every
    // frame it captures, and is left as it was.
    if (o.listenOnly) {
        if (const canStatus s = channel->SetListenOnly(); s != canOK) {
            std::fprintf(stderr,
                         "can-frame-player: %s cannot listen only (%s): not capturing rather than take part in "
                         "the bus's traffic\n",
                         device.c_str(), CanStatusText(s));
            return kExitUnavailable;
        }
    }
    // Nothing else touches the controller's rates: a node at a rate other
    // than its bus's makes error frames on it.
    if (o.bitRate) {
        if (const canStatus s = registry.SetBitRate(handle, *o.bitRate); s != canOK)
            return NotSetUp(device, "--bitrate " + std::to_string(*o.bitRate), s);
    }
    if (o.dataBitRate) {
        if (const canStatus s = channel->SetDataBitRate(*o.dataBitRate); s != canOK)
            return NotSetUp(device, "--data-bitrate " + std::to_string(*o.dataBitRate), s);
    }
    if (const canStatus s = registry.BusOn(handle); s != canOK) {
        std::fprintf(stderr, "can-frame-player: %s cannot go on bus: %s\n", device.c_str(), CanStatusText(s));
        return kExitUnavailable;
    }
    return kExitOk;
}
