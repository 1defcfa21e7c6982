// What the reader thread counts for the status line. The reader writes, the
// UI thread reads once a second; all of it is atomic, nothing waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "acquisition/input_ages.h"
#include "can/error_classes.h"

struct ReaderStats {
    std::atomic<std::uint64_t> frames{0};         // frames read, of any identifier
    std::atomic<std::uint64_t> published{0};      // publications into the record
    std::atomic<std::uint64_t> unstamped{0};      // publications after a frame that had no reception time
    std::atomic<std::uint64_t> foreignWrites{0};  // publications that found the record rewritten by somebody else
    // Frames read that changed no signal, error frames aside: unknown
    // identifiers, too short, remote, 29-bit; FD frames on their own.
    std::atomic<std::uint64_t> notDecoded{0};
    std::atomic<std::uint64_t> fdNotDecoded{0};
    // With a vehicle profile: values not taken, as a 32-bit float cannot hold
    // them or their inputs (NaN, an infinity, beyond its range).
    std::atomic<std::uint64_t> valuesNotFinite{0};
    // Error frames by class (kErrorClasses' order), then kOtherErrorClass.
    std::atomic<std::uint64_t> errorFrames[kErrorClassCount + 1] = {};
    // When the newest frame that set steering, throttle or brake was taken,
    // in microseconds on the system clock (0: none since the count began).
    std::atomic<std::int64_t> lastInputUs{0};
    InputAges ages;                               // of the stamped publications
};
