// The send queue of one channel: any thread hands frames in through
// canWrite, the device's I/O thread takes them all out in one go and writes
// them to the device. Bounded: when it is full canWrite reports
// canERR_TXBUFOFL and the caller may try again, as with a driver's transmit
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "can/can_frame.h"

class SendQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 8192;

    enum class PushResult {
        kQueued,
        kQueuedFirst,  // the queue was empty: the I/O thread must be woken to drain it
        kFull,
    };

    explicit SendQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    PushResult Push(const CanFrame& frame);
    // Moves every queued frame into `into` (which is cleared first). A Push
    // after this call reports kQueuedFirst again, so no frame is left
    // behind without a wake-up.
    void TakeAll(std::vector<CanFrame>& into);
    std::size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::vector<CanFrame> frames_;
    std::size_t capacity_;
};
