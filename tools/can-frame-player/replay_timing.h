// When each frame of a replay goes out, in microseconds after the first
// frame of the pass: the log's own spacing, except that
//  - a frame stamped before the first one goes out at once (a log whose
//    time goes backwards is sent on without waiting), and
//  - a pause longer than kMaxReplayPauseUs is cut to that, and the log's
//    spacing is taken up again from the frame after it. A capture spanning
//    a clock step, or a damaged time stamp, would otherwise stall the
//    replay for as long as the step (up to centuries).
// Time stamps are never negative (the parser reads digits only).
#pragma once

#include <cstdint>

inline constexpr std::int64_t kMaxReplayPauseUs = 60'000'000;

class ReplayTiming {
public:
    struct Slot {
        std::int64_t offsetUs = 0;  // after the pass's first frame
        std::int64_t cutPauseUs = 0;  // the log's pause before this frame, when it was cut; else 0
    };
    Slot Next(std::int64_t timeUs);

private:
    bool started_ = false;
    std::int64_t baseTimeUs_ = 0;    // a frame's time stamp ...
    std::int64_t baseOffsetUs_ = 0;  // ... and when it went out
    std::int64_t latestOffsetUs_ = 0;
};
