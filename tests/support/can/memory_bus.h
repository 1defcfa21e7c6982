// An in-memory CAN bus for tests and benches, behind the shipped channel
// registry: the memory buses (memory_devices.h) are a device factory, and
// the registry over it does handles, exclusive use, what channel 0 stands
// for and the refusal of FD frames, as it does in the programs. Install it
// with SelectCanBackend. Tests queue frames for the reader, make reads
// fail, look at what was written, and may watch every write call as it
// happens (the write hook).
//
// Channel N is bus N ("memory:busN"); channel 0 is bus0 whatever
// VELMAR_CAN_DEVICE says (a test's bus does not follow the shell's).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "can/channel_registry.h"
#include "memory_devices.h"

// One call of Write as the bus answered it, refused ones included.
struct WriteAttempt {
    WrittenFrame frame;  // with the handle as the caller gave it
    canStatus status;
};

class MemoryCanBus final : public DescribedCanBackend {
public:
    using Options = MemoryBuses::Options;

    MemoryCanBus() : MemoryCanBus(Options{}) {}
    explicit MemoryCanBus(Options options);

    // The registry behind the CAN operations, for the calls of its own
    // (OpenDevice, Channel, FinishSending, ...).
    ChannelRegistry& Registry() { return registry_; }

    // Test side. Frames queued on a bus wait there for the first channel
    // that reads; one in canReadWait's layout keeps its time as the
    // millisecond time a read reports.
    void QueueFrame(const CanFrameEntry& frame, int bus = 0);
    void QueueFrames(const std::vector<CanFrameEntry>& frames, int bus = 0);
    // Any frame, CAN FD's 64 bytes and canFDMSG_* flags included; received
    // now when its timeUs is 0.
    void QueueFrame(const CanFrame& frame, int bus = 0);
    // The next `count` reads fail with canERR_NOMSG at once, even with frames queued.
    void FailNextReads(int count) { buses_.FailNextReads(count); }
    // What the channels put on the buses, in order.
    std::vector<WrittenFrame> Written() const { return buses_.Written(); }
    std::size_t QueuedCount() const { return buses_.QueuedCount(); }
    int ReadCalls() const { return buses_.ReadCalls(); }
    int OpenCalls() const;  // calls of OpenChannel (canOpenChannel)
    std::uint32_t LastBitRate() const { return buses_.LastBitRate(); }  // bits per second; 0 until one was set
    std::uint32_t LastDataBitRate() const { return buses_.LastDataBitRate(); }
    bool IsBusOn() const { return buses_.IsBusOn(); }
    // Blocks until the readers have taken every queued frame, or the timeout passes.
    bool WaitUntilDrained(int timeoutMs) const { return buses_.WaitUntilDrained(timeoutMs); }
    // Blocks until `count` frames were written, or the timeout passes.
    bool WaitUntilWritten(std::size_t count, int timeoutMs) const { return buses_.WaitUntilWritten(count, timeoutMs); }
    // Runs on the writing thread after every Write, outside the bus's lock
    // (so it may call the CAN operations itself). Install it before any
    // thread writes, and keep it until none does.
    void OnWrite(std::function<void(const WriteAttempt&)> hook) { onWrite_ = std::move(hook); }

    // CanBackend and ChannelInfo: the registry's.
    void InitializeLibrary() override { registry_.InitializeLibrary(); }
    canHandle OpenChannel(int channel, int flags) override;
    canStatus SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) override {
        return registry_.SetBitRate(handle, bitsPerSecond);
    }
    canStatus SetDataBitRate(canHandle handle, std::uint32_t bitsPerSecond) override {
        return registry_.SetDataBitRate(handle, bitsPerSecond);
    }
    bool CarriesFd(canHandle handle) override { return registry_.CarriesFd(handle); }
    canStatus BusOn(canHandle handle) override { return registry_.BusOn(handle); }
    canStatus ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) override {
        return registry_.ReadWait(handle, out, timeoutMs);
    }
    canStatus Write(canHandle handle, const CanFrame& frame) override;
    std::string Describe(canHandle handle) override { return registry_.Describe(handle); }
    std::string OpenFailureText() override { return registry_.OpenFailureText(); }
    std::vector<std::string> OpenCandidates() override { return registry_.OpenCandidates(); }
    bool Pinnable() const override { return registry_.Pinnable(); }
    ChannelHealth Health(canHandle handle) override { return registry_.Health(handle); }
    canStatus ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) override {
        return registry_.ReadWaitStamped(handle, out, timeoutMs);
    }

private:
    MemoryBuses buses_;
    MemoryDevices devices_;
    ChannelRegistry registry_;  // its channels go before the buses they share
    mutable std::mutex mutex_;
    int openCalls_ = 0;
    std::function<void(const WriteAttempt&)> onWrite_;
};
