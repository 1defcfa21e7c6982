/*
 * Keeps received frames in a ring described by a head index and a size, all under one mutex. Both
 * push forms end in PutLocked, which overwrites the oldest frame when the ring is full; the timed
 * reads go through TakeWait.
 */
#include "can/receive_queue.h"

// At least one slot, because the indices are taken modulo the ring's size.
ReceiveQueue::ReceiveQueue(std::size_t capacity) : ring_(capacity > 0 ? capacity : 1) {}

void ReceiveQueue::PutLocked(const ReceivedFrame& frame) {
    ++received_;
    const bool full = size_ == ring_.size();
    if (full) {
        head_ = (head_ + 1) % ring_.size();
        --size_;
        ++lost_;
    }
    // With four slots, all full and the head at 3, the drop moves the head to 0 and the size to 3,
    // so the new frame lands in slot 3, just vacated.
    ring_[(head_ + size_) % ring_.size()] = frame;
    ++size_;
    // After a drop the head is the first frame behind the gap (with a
    // one-frame queue, the frame just put in).
    if (full) ring_[head_].frame.flags |= canMSGERR_SW_OVERRUN;
}

void ReceiveQueue::Push(const CanFrame& frame, std::uint32_t timeMs) {
    const ReceivedFrame one{frame, timeMs};
    PushBurst(&one, 1);
}

void ReceiveQueue::PushBurst(const ReceivedFrame* frames, std::size_t count) {
    if (count == 0) return;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) PutLocked(frames[i]);
        // Readers change waiting_ under the same mutex, so a reader either sees the new frames or
        // is counted here and woken.
        wake = waiting_ > 0;
        if (wake) ++wakes_;
    }
    if (wake) arrived_.notify_all();
}

bool ReceiveQueue::TakeWait(ReceivedFrame& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (size_ == 0) {
        ++waiting_;
        const bool arrived = arrived_.wait_for(lock, timeout, [this] { return size_ > 0; });
        --waiting_;
        if (!arrived) return false;
    }
    out = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --size_;
    return true;
}

bool ReceiveQueue::TryTake(ReceivedFrame& out) {
    std::lock_guard lock(mutex_);
    if (size_ == 0) return false;
    out = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --size_;
    return true;
}

bool ReceiveQueue::PopWait(CanFrameEntry& out, std::chrono::milliseconds timeout) {
    ReceivedFrame r;
    if (!TakeWait(r, timeout)) return false;
    out = ToCanFrameEntry(r.frame, r.timeMs);
    return true;
}

bool ReceiveQueue::PopWait(CanFrame& out, std::chrono::milliseconds timeout) {
    ReceivedFrame r;
    if (!TakeWait(r, timeout)) return false;
    out = r.frame;
    return true;
}

ReceiveCounters ReceiveQueue::Counters() const {
    std::lock_guard lock(mutex_);
    return ReceiveCounters{received_, lost_, size_, wakes_};
}
