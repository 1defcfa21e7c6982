#include "channel_setup.h"

#include <cstdio>

#include "exit_codes.h"

namespace {

int NotSetUp(const std::string& device, const std::string& what, canStatus status) {
    std::fprintf(stderr, "can-frame-player: %s: %s not set: %s\n", device.c_str(), what.c_str(),
                 CanStatusText(status));
    return kExitUnavailable;
}

// What was changed on the controller so far, one line each.
void SayChanges(ChannelDevice& channel, const std::string& device) {
    for (const std::string& change : channel.ControllerChanges())
        std::fprintf(stderr, "can-frame-player: %s: %s for this run\n", device.c_str(), change.c_str());
}

// What the command line asks of the controller: kExitOk, or the exit code
// after saying why.
int ApplySettings(const PlayerOptions& o, ChannelRegistry& registry, canHandle handle, ChannelDevice& channel,
                  const std::string& device) {
    // Listen-only comes first: a device that cannot would acknowledge every
    // frame it captures, and is left as it was.
    if (o.listenOnly) {
        if (const canStatus s = channel.SetListenOnly(); s != canOK) {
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
        if (const canStatus s = channel.SetDataBitRate(*o.dataBitRate); s != canOK)
            return NotSetUp(device, "--data-bitrate " + std::to_string(*o.dataBitRate), s);
    }
    return kExitOk;
}

}  // namespace

int SetUpChannel(const PlayerOptions& o, ChannelRegistry& registry, canHandle handle, const std::string& device) {
    ChannelDevice* channel = registry.Channel(handle);
    if (channel == nullptr) {
        std::fprintf(stderr, "can-frame-player: %s is not open\n", device.c_str());
        return kExitUnavailable;
    }
    const int set = ApplySettings(o, registry, handle, *channel, device);
    // Also what was changed before a setting failed: it is put back at the end.
    SayChanges(*channel, device);
    if (set != kExitOk) return set;
    if (const canStatus s = registry.BusOn(handle); s != canOK) {
        std::fprintf(stderr, "can-frame-player: %s cannot go on bus: %s\n", device.c_str(), CanStatusText(s));
        return kExitUnavailable;
    }
    return kExitOk;
}

int PutBackChannel(ChannelRegistry& registry, canHandle handle, const std::string& device, int exitCode) {
    ChannelDevice* channel = registry.Channel(handle);
    if (channel == nullptr) return exitCode;
    std::string found;
    if (const canStatus s = channel->PutBackController(found); s != canOK) {
        std::fprintf(stderr, "can-frame-player: %s: not put back as found (%s): %s\n", device.c_str(),
                     found.c_str(), CanStatusText(s));
        return exitCode == kExitOk ? kExitUnavailable : exitCode;
    }
    if (!found.empty()) std::fprintf(stderr, "can-frame-player: %s: put back as found: %s\n", device.c_str(), found.c_str());
    return exitCode;
}
