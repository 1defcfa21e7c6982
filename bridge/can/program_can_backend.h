// The channel registry the programs (Velmar, can-frame-player) select: on
// Linux SocketCAN interfaces through their raw sockets (socketcan/), the
// virtual bus through its own client (virtualbus/) and every other device
// through Qt SerialBus (qt/), numbered and resolved as channel_registry.h
// says; elsewhere the virtual bus and Qt SerialBus. The stored choice
// of channel 0 is that of the settings (settings/can_settings.h, none in a
// program that selects no store).
//
// VELMAR_CAN_BACKEND=qt puts SocketCAN interfaces through Qt SerialBus's
// plugin as well (to compare the two, or to rule ours out).
#pragma once

#include <string_view>

#include "can/channel_registry.h"

inline constexpr const char* kCanBackendVariable = "VELMAR_CAN_BACKEND";

// A process-lifetime object, never destroyed; chosen on the first call.
ChannelRegistry& ProgramCanBackend();

// The first ProgramCanBackend() call also installs a Qt message handler that
// drops the warnings of Qt SerialBus plug-ins that cannot load their
// vendor's library (pcanbasic, mhstcan), normal on a machine without such an
// adapter, and passes every other message on to the handler before it.
// Whether a message is one of those:
bool IsMissingVendorLibraryMessage(const char* category, std::string_view message);
