// What the reader thread counts for the status line. The reader writes, the
// UI thread reads once a second; all of it is atomic, nothing waits.
#pragma once

#include <atomic>
#include <cstdint>

#include "acquisition/input_ages.h"

struct ReaderStats {
    std::atomic<std::uint64_t> frames{0};         // frames read, of any identifier
    std::atomic<std::uint64_t> published{0};      // publications into the record
    std::atomic<std::uint64_t> unstamped{0};      // publications after a frame that had no reception time
    std::atomic<std::uint64_t> foreignWrites{0};  // publications that found the record rewritten by somebody else
    InputAges ages;                               // of the stamped publications
};
