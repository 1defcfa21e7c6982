// Readies the channel a command has opened: what the command line asks of
// the controller, then on bus; and at the end puts the controller back as
// it was found.
#pragma once

#include <string>

#include "can/channel_registry.h"
#include "player_options.h"

// kExitOk once the channel is on bus, or the exit code after saying why on
// stderr. What it changed on the controller is said on stderr, one line
// each ("bit rate set to 250000 (was 500000) for this run"). `device`
// names the device for the user.
int SetUpChannel(const PlayerOptions& options, ChannelRegistry& registry, canHandle handle,
                 const std::string& device);

// Once the command is over (done, failed or stopped), whatever SetUpChannel
// came to: the controller as it was found, said on stderr where it was
// changed. `exitCode` is the command's; kExitUnavailable in its place when
// the controller could not be put back and the command had succeeded.
int PutBackChannel(ChannelRegistry& registry, canHandle handle, const std::string& device, int exitCode);
