// How the device of an open channel is doing, for the status line. A
// header of its own: the dialog includes it beside the platform's headers.
#pragma once

#include <cstdint>
#include <string>

// How the device of an open channel is doing, as far as its backend knows.
struct ChannelHealth {
    bool known = false;              // false: the backend tells nothing of the kind (the rest is zero)
    bool up = false;                 // the device is connected right now
    std::uint64_t received = 0;      // frames that reached the receive queue
    std::uint64_t dropped = 0;       // frames dropped because the queue was full
    std::uint64_t sendFailures = 0;  // frames canWrite accepted that never reached the device
    std::string warning{};           // a note the device has for the user while it is open ("": none)
};
