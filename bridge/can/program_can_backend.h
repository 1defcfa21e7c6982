// The CAN backend the programs (Velmar, can-frame-player) select: on Linux
// SocketCAN interfaces through their raw sockets (socketcan/) and every
// other device through Qt SerialBus (qt/), numbered as routed_can_backend.h
// says; elsewhere Qt SerialBus alone.
//
// Channel 0 is the device VELMAR_CAN_DEVICE names; when that is not set,
// the device the stored settings pin (settings/can_settings.h, none in a
// program that selects no store); else the first adapter. After a
// failed open OpenCandidates names the device tried, whichever of the three
// chose it (an empty list: there was no adapter).
//
// VELMAR_CAN_BACKEND=qt puts SocketCAN interfaces through Qt SerialBus's
// plugin as well (to compare the two, or to rule ours out).
#pragma once

#include <string_view>

#include "can/channel_backend.h"

inline constexpr const char* kCanBackendVariable = "VELMAR_CAN_BACKEND";

// A process-lifetime object, never destroyed; chosen on the first call.
ChannelBackend& ProgramCanBackend();

// The first ProgramCanBackend() call also installs a Qt message handler that
// drops the warnings of Qt SerialBus plug-ins that cannot load their
// vendor's library (pcanbasic, mhstcan), normal on a machine without such an
// adapter, and passes every other message on to the handler before it.
// Whether a message is one of those:
bool IsMissingVendorLibraryMessage(const char* category, std::string_view message);
