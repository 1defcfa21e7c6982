// The channel registry the programs (Velmar, can-frame-player) select: on
// Linux SocketCAN interfaces through their raw sockets (socketcan/), the
// virtual bus through its own client (virtualbus/) and every other device
// through Qt SerialBus (qt/), numbered and resolved as channel_registry.h
// says; elsewhere the virtual bus and Qt SerialBus. The stored choice of
// channel 0 is the program's to give: the CAN layer reads no store of its
// own (Velmar gives the device of its settings, settings/stored_can_device.h;
// the tools give none).
//
// VELMAR_CAN_BACKEND=qt puts SocketCAN interfaces through Qt SerialBus's
// plugin as well (to compare the two, or to rule ours out).
#pragma once

#include <string_view>

#include "can/channel_registry.h"

inline constexpr const char* kCanBackendVariable = "VELMAR_CAN_BACKEND";

// A process-lifetime object, never destroyed, assembled by the first call.
// A program that keeps a choice of device makes that first call in its
// main, with the source of the stored choice (channel_registry.h); every
// later call, with or without a source, returns the same registry. Giving a
// source after the registry was assembled without one is a fault of the
// program (its stored choice would never be read): it aborts.
ChannelRegistry& ProgramCanBackend(StoredDeviceSource storedChoice);
// The registry, assembled with no stored choice if nothing assembled it yet.
ChannelRegistry& ProgramCanBackend();

// The first ProgramCanBackend() call also installs a Qt message handler that
// drops the warnings of Qt SerialBus plug-ins that cannot load their
// vendor's library (pcanbasic, mhstcan), normal on a machine without such an
// adapter, and passes every other message on to the handler before it.
// Whether a message is one of those:
bool IsMissingVendorLibraryMessage(const char* category, std::string_view message);
