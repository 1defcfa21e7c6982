// The player from its command line to the end of its command, over the
// channel registry the platform's main hands in (main.cpp: Qt's backends
// and our own; main_canlib.cpp: the CAN library on Windows).
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "can/channel_registry.h"
#include "can/device_id.h"

struct PlayerBus {
    // The registry, asked for once a command needs a device (not for
    // help, decode or a synthetic drive into a log).
    std::function<ChannelRegistry&()> registry;
    // Called once before the channel is opened (an event loop's
    // application object, the stop signals' handlers); may be empty.
    std::function<void()> beforeOpen;
    // The device channel 0 stands for when no --device names one; nullopt:
    // as the registry resolves it (VELMAR_CAN_DEVICE, else the first adapter).
    std::optional<CanDeviceId> channelZero;
};

// The exit code (exit_codes.h). `args` are the arguments after the
// program's name; `stop` is set by a stop signal.
int RunPlayer(const std::vector<std::string>& args, const PlayerBus& bus, const std::atomic<bool>& stop);
