// An in-memory CAN bus for tests and benches: a backend like any other, so
// the code under test is the shipped code. Tests queue frames for the
// reader, make reads fail, look at what was written, and may watch every
// write call as it happens (the write hook).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "can/can_backend.h"

struct WrittenFrame {
    canHandle handle;
    std::int32_t id;
    std::uint8_t data[8];
    std::uint32_t dlc;
    std::uint32_t flags;
};

// One call of Write as the bus answered it, refused ones included.
struct WriteAttempt {
    WrittenFrame frame;  // the bytes beyond dlc (or all, without a buffer) are zero
    canStatus status;
};

class MemoryCanBus final : public CanBackend {
public:
    struct Options {
        int channels = 1;              // channels 0 .. channels-1 exist
        bool refuseOpen = false;       // every open fails with canERR_NOCHANNELS
    };

    MemoryCanBus() : MemoryCanBus(Options{}) {}
    explicit MemoryCanBus(Options options) : options_(options) {}

    // Test side.
    void QueueFrame(const CanFrameEntry& frame);
    void QueueFrames(const std::vector<CanFrameEntry>& frames);
    // The next `count` reads fail with canERR_NOMSG at once, even with frames queued.
    void FailNextReads(int count);
    std::vector<WrittenFrame> Written() const;
    std::size_t QueuedCount() const;
    int ReadCalls() const;
    int OpenCalls() const;
    std::uint32_t LastBitRate() const;  // bits per second; 0 until one was set
    bool IsBusOn() const;
    // Blocks until the reader has taken every queued frame, or the timeout passes.
    bool WaitUntilDrained(int timeoutMs) const;
    // Runs on the writing thread after every Write, outside the bus's lock
    // (so it may call the CAN operations itself). Install it before any
    // thread writes, and keep it until none does.
    void OnWrite(std::function<void(const WriteAttempt&)> hook) { onWrite_ = std::move(hook); }

    // CanBackend.
    void InitializeLibrary() override;
    canHandle OpenChannel(int channel, int flags) override;
    canStatus SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) override;
    canStatus BusOn(canHandle handle) override;
    canStatus ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) override;
    canStatus Write(canHandle handle, const CanFrame& frame) override;

private:
    bool IsOpen(canHandle handle) const;  // callers hold mutex_

    Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<CanFrameEntry> queue_;
    std::vector<WrittenFrame> written_;
    std::vector<int> openChannels_;  // index = handle, value = channel
    std::vector<bool> exclusive_;
    int failReads_ = 0;
    int readCalls_ = 0;
    int openCalls_ = 0;
    std::uint32_t bitRate_ = 0;
    bool busOn_ = false;
    std::function<void(const WriteAttempt&)> onWrite_;
};
