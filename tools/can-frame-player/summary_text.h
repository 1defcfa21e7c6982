// The words of the commands' summaries on stdout that take more than a
// count: error frames by class, and how long a capture's link was down.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "can/error_classes.h"

// "11 error frames left out (8 no ACK, 3 bus off)": `n` frames, then
// `what` (" left out", or "" for none), then their classes.
std::string ErrorFramesText(std::uint64_t n, const ErrorClassCounts& classes, const char* what);

// "0.4 s", "59.9 s", "2 min 5 s", "3 h 0 min": under a minute to a tenth
// ("less than 0.1 s" above none), then in whole seconds, and past an hour
// in whole minutes.
std::string DurationText(std::chrono::microseconds duration);

// What a capture took.
struct CaptureTally {
    std::uint64_t captured = 0;
    std::uint64_t overruns = 0;  // frames before which frames were lost
    std::uint64_t errorFrames = 0;
    ErrorClassCounts errorClasses{};
    bool everUp = true;                  // its link was up at some time
    std::chrono::microseconds downFor{};  // for how long it was down
};

// "captured 40 frames (frames were lost before 1 of them), 3 error frames
// (2 no ACK, 1 bus off); socketcan vcan0 was down for 2.1 s of it", no
// newline. `device` names the device for the user.
std::string CaptureSummary(const CaptureTally& tally, const std::string& device);
