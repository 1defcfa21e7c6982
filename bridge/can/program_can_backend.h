// The CAN backend the programs (Velmar, can-frame-player) select: on Linux
// SocketCAN interfaces through their raw sockets (socketcan/) and every
// other device through Qt SerialBus (qt/), numbered as routed_can_backend.h
// says; elsewhere Qt SerialBus alone.
//
// VELMAR_CAN_BACKEND=qt puts SocketCAN interfaces through Qt SerialBus's
// plugin as well (to compare the two, or to rule ours out).
#pragma once

#include "can/channel_backend.h"

inline constexpr const char* kCanBackendVariable = "VELMAR_CAN_BACKEND";

// A process-lifetime object, never destroyed; chosen on the first call.
ChannelBackend& ProgramCanBackend();
