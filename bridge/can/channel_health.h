// How the device of an open channel is doing, for the status line. A
// header of its own: the dialog includes it beside the platform's headers.
#pragma once

#include <cstdint>
#include <string>

// The CAN controller's error state, as ISO 11898 names it; unknown where
// the backend cannot tell.
enum class ControllerState : std::uint8_t { unknown, errorActive, errorWarning, errorPassive, busOff, stopped };

// "error-active", "warning", "passive", "bus-off", "stopped"; "" for unknown.
constexpr const char* ControllerStateText(ControllerState state) {
    switch (state) {
        case ControllerState::errorActive: return "error-active";
        case ControllerState::errorWarning: return "warning";
        case ControllerState::errorPassive: return "passive";
        case ControllerState::busOff: return "bus-off";
        case ControllerState::stopped: return "stopped";
        case ControllerState::unknown: break;
    }
    return "";
}

// How the device of an open channel is doing, as far as its backend knows.
struct ChannelHealth {
    bool known = false;              // false: the backend tells nothing of the kind (the rest is zero)
    bool up = false;                 // the device is connected right now
    std::uint64_t received = 0;      // frames that reached the receive queue
    std::uint64_t dropped = 0;       // frames dropped because the queue was full
    std::uint64_t sendFailures = 0;  // frames canWrite accepted that never reached the device
    std::string warning{};           // a note the device has for the user while it is open ("": none)
    ControllerState state = ControllerState::unknown;
    bool errorCountersKnown = false;  // the two below are the controller's
    std::uint32_t txErrors = 0;       // transmit error counter
    std::uint32_t rxErrors = 0;       // receive error counter
    bool fd = false;                  // FD frames come and go through the channel
    bool linkDown = false;            // connected, but its link does not run (taken down, carrier off): nothing passes
};
