#include "memory_bus.h"

#include <algorithm>
#include <chrono>
#include <cstring>

void MemoryCanBus::QueueFrame(const CanFrameEntry& frame) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(frame);
    }
    changed_.notify_all();
}

void MemoryCanBus::QueueFrames(const std::vector<CanFrameEntry>& frames) {
    {
        std::lock_guard lock(mutex_);
        queue_.insert(queue_.end(), frames.begin(), frames.end());
    }
    changed_.notify_all();
}

void MemoryCanBus::FailNextReads(int count) {
    std::lock_guard lock(mutex_);
    failReads_ = count;
}

std::vector<WrittenFrame> MemoryCanBus::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::size_t MemoryCanBus::QueuedCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

int MemoryCanBus::ReadCalls() const {
    std::lock_guard lock(mutex_);
    return readCalls_;
}

int MemoryCanBus::OpenCalls() const {
    std::lock_guard lock(mutex_);
    return openCalls_;
}

std::uint32_t MemoryCanBus::LastBitRate() const {
    std::lock_guard lock(mutex_);
    return bitRate_;
}

bool MemoryCanBus::IsBusOn() const {
    std::lock_guard lock(mutex_);
    return busOn_;
}

bool MemoryCanBus::WaitUntilDrained(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty(); });
}

void MemoryCanBus::InitializeLibrary() {}

bool MemoryCanBus::IsOpen(canHandle handle) const {
    return handle >= 0 && static_cast<std::size_t>(handle) < openChannels_.size() && openChannels_[handle] >= 0;
}

canHandle MemoryCanBus::OpenChannel(int channel, int flags) {
    std::lock_guard lock(mutex_);
    ++openCalls_;
    if (channel < 0 || channel >= options_.channels) return canERR_NOTFOUND;
    if (options_.refuseOpen) return canERR_NOCHANNELS;
    const bool wantExclusive = (flags & canOPEN_EXCLUSIVE) != 0;
    for (std::size_t h = 0; h < openChannels_.size(); ++h) {
        if (openChannels_[h] == channel && (wantExclusive || exclusive_[h])) return canERR_NOCHANNELS;
    }
    openChannels_.push_back(channel);
    exclusive_.push_back(wantExclusive);
    return static_cast<canHandle>(openChannels_.size() - 1);
}

canStatus MemoryCanBus::SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) {
    std::lock_guard lock(mutex_);
    if (!IsOpen(handle)) return canERR_INVHANDLE;
    bitRate_ = bitsPerSecond;
    return canOK;
}

canStatus MemoryCanBus::BusOn(canHandle handle) {
    std::lock_guard lock(mutex_);
    if (!IsOpen(handle)) return canERR_INVHANDLE;
    busOn_ = true;
    return canOK;
}

canStatus MemoryCanBus::ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    ++readCalls_;
    if (!IsOpen(handle)) return canERR_INVHANDLE;
    if (failReads_ > 0) {
        --failReads_;
        return canERR_NOMSG;
    }
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !queue_.empty(); }))
        return canERR_NOMSG;
    out = queue_.front();
    queue_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return canOK;
}

canStatus MemoryCanBus::Write(canHandle handle, const CanFrame& frame) {
    WriteAttempt attempt{{handle, static_cast<std::int32_t>(frame.id), {}, frame.dlc, frame.flags}, canOK};
    std::memcpy(attempt.frame.data, frame.data, sizeof attempt.frame.data);
    {
        std::lock_guard lock(mutex_);
        if (!IsOpen(handle)) attempt.status = canERR_INVHANDLE;
        else if (frame.dlc > 8) attempt.status = canERR_PARAM;
        else written_.push_back(attempt.frame);
    }
    if (onWrite_) onWrite_(attempt);
    return attempt.status;
}
