// The player's commands. They reach the bus through the CAN layer's
// operations and the registry behind them (selected as the layer's backend),
// on a handle the caller has opened and set up (SetUpChannel). Each stops at
// its end, at --seconds, or as soon as `stop` is set (SIGINT, SIGTERM).
#pragma once

#include <atomic>
#include <string>

#include "can/can_layer.h"
#include "can/channel_registry.h"
#include "log_source.h"
#include "player_options.h"

// `log` is opened (PlayLog::Open) before the device is.
int RunPlay(const PlayerOptions& options, PlayLog& log, ChannelRegistry& registry, canHandle handle,
            const std::atomic<bool>& stop);
int RunSynthOnBus(const PlayerOptions& options, ChannelRegistry& registry, canHandle handle,
                  const std::atomic<bool>& stop);
int WriteSynthLog(const PlayerOptions& options);
// `interface` is the name written in each line ("can0"); `device` names the
// device in full for the user ("virtualcan tcp://127.0.0.1:40001/can0").
int RunCapture(const PlayerOptions& options, ChannelRegistry& registry, canHandle handle,
               const std::string& interface, const std::string& device, const std::atomic<bool>& stop);
