// Readies the channel a command has opened: what the command line asks of
// the controller, then on bus.
#pragma once

#include <string>

#include "can/channel_registry.h"
#include "player_options.h"

// kExitOk once the channel is on bus, or the exit code after saying why on
// stderr. `device` names the device for the user.
int SetUpChannel(const PlayerOptions& options, ChannelRegistry& registry, canHandle handle,
                 const std::string& device);
