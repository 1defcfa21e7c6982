// The receive queue of one channel, as a driver keeps it: the device's I/O
// thread puts frames in, the reader takes them out with a bounded wait.
//
// It holds a fixed number of frames. When it is full the OLDEST frame is
// dropped to make room: the reader of a stalled bridge, once it runs again,
// gets the most recent traffic, which is what drives the car. Every dropped
// frame is counted, and the frame that then stands at the head of the queue
// (the first one after the gap) carries canMSGERR_SW_OVERRUN in its flags.
// Nothing blocks on a full queue.
//
// Frames come in bursts (all a device had at one turn of its thread): a
// burst goes in under one lock, and a reader waiting for frames is woken
// once for it, not once per frame. Nobody is woken when no reader waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "can/can_frame.h"
#include "can/can_layer.h"

struct ReceiveCounters {
    std::uint64_t received = 0;  // frames that reached the queue, dropped ones included
    std::uint64_t lost = 0;      // frames dropped because the queue was full
    std::size_t queued = 0;      // frames waiting for the reader now
    std::uint64_t wakes = 0;     // times a waiting reader was woken for new frames
};

class ReceiveQueue {
public:
    // Several thousand frames, as a CAN driver's receive buffer: about two
    // seconds of a fully loaded 500 kbit/s bus.
    static constexpr std::size_t kDefaultCapacity = 8192;

    explicit ReceiveQueue(std::size_t capacity = kDefaultCapacity);

    void Push(const CanFrame& frame, std::uint32_t timeMs);
    // The frames of one burst, in order, as if pushed one by one.
    void PushBurst(const ReceivedFrame* frames, std::size_t count);
    // true and the oldest frame in `out`, or false when none came within
    // `timeout`: as canReadWait hands it out, or as it came from the device.
    bool PopWait(CanFrameEntry& out, std::chrono::milliseconds timeout);
    bool PopWait(CanFrame& out, std::chrono::milliseconds timeout);
    // The oldest frame, taken out; false when none came within `timeout`.
    bool TakeWait(ReceivedFrame& out, std::chrono::milliseconds timeout);
    // TakeWait that never waits.
    bool TryTake(ReceivedFrame& out);
    ReceiveCounters Counters() const;
    std::size_t Capacity() const { return ring_.size(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    void PutLocked(const ReceivedFrame& frame);

    std::vector<ReceivedFrame> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t lost_ = 0;
    std::uint64_t wakes_ = 0;
    int waiting_ = 0;  // readers blocked in PopWait
};
