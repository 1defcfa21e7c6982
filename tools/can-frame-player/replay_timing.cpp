#include "replay_timing.h"

ReplayTiming::Slot ReplayTiming::Next(std::int64_t timeUs) {
    if (timeUs < 0) timeUs = 0;
    Slot slot;
    if (!started_) {
        started_ = true;
        baseTimeUs_ = timeUs;
        return slot;
    }
    if (timeUs <= baseTimeUs_) {
        slot.offsetUs = baseOffsetUs_;
        return slot;
    }
    // Both are between 0 and 10^18, and the offsets grow by at most the
    // longest pause a frame: nothing here comes near overflowing.
    const std::int64_t sinceBase = timeUs - baseTimeUs_;
    const std::int64_t pause = sinceBase - (latestOffsetUs_ - baseOffsetUs_);
    if (pause > kMaxReplayPauseUs) {
        slot.cutPauseUs = pause;
        slot.offsetUs = latestOffsetUs_ + kMaxReplayPauseUs;
        baseTimeUs_ = timeUs;
        baseOffsetUs_ = slot.offsetUs;
    } else {
        slot.offsetUs = baseOffsetUs_ + sinceBase;
    }
    if (slot.offsetUs > latestOffsetUs_) latestOffsetUs_ = slot.offsetUs;
    return slot;
}
