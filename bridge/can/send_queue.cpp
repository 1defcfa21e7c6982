/*
 * Producers append under a mutex, and the consumer empties the queue by swapping vectors.
 */
#include "can/send_queue.h"

SendQueue::PushResult SendQueue::Push(const CanFrame& frame) {
    std::lock_guard lock(mutex_);
    if (frames_.size() >= capacity_) return PushResult::kFull;
    const bool first = frames_.empty();
    frames_.push_back(frame);
    return first ? PushResult::kQueuedFirst : PushResult::kQueued;
}

void SendQueue::TakeAll(std::vector<CanFrame>& into) {
    into.clear();
    std::lock_guard lock(mutex_);
    // The caller's emptied vector becomes the queue, so its capacity is reused and no frame is
    // copied under the lock.
    frames_.swap(into);
}

std::size_t SendQueue::Size() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}
