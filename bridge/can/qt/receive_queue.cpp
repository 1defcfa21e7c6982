/*
 * Hands received frames between threads through a fixed-size ring under one mutex; a full ring
 * gives up its oldest frame, so the pushing side never waits for a reader to make room.
 */
#include "can/qt/receive_queue.h"

// At least one slot, since the index arithmetic below divides by the ring's size.
ReceiveQueue::ReceiveQueue(std::size_t capacity) : ring_(capacity > 0 ? capacity : 1) {}

void ReceiveQueue::Push(const CanFrameEntry& frame, std::int64_t receivedUs) {
    {
        std::lock_guard lock(mutex_);
        ++received_;
        const bool full = size_ == ring_.size();
        if (full) {
            // With 4 slots and head_ at 3, head_ wraps to 0 and the new frame lands in slot 3, the
            // one just freed.
            head_ = (head_ + 1) % ring_.size();
            --size_;
            ++lost_;
        }
        ring_[(head_ + size_) % ring_.size()] = Slot{frame, receivedUs};
        ++size_;
        // After a drop the head is the first frame behind the gap (with a
        // one-frame queue, the frame just put in).
        if (full) ring_[head_].frame.flags |= canMSGERR_SW_OVERRUN;
    }
    arrived_.notify_one();
}

bool ReceiveQueue::PopWait(CanFrameEntry& out, std::chrono::milliseconds timeout, std::int64_t* receivedUs) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return size_ > 0; })) return false;
    out = ring_[head_].frame;
    if (receivedUs) *receivedUs = ring_[head_].receivedUs;
    head_ = (head_ + 1) % ring_.size();
    --size_;
    return true;
}

ReceiveCounters ReceiveQueue::Counters() const {
    std::lock_guard lock(mutex_);
    return ReceiveCounters{received_, lost_, size_};
}
