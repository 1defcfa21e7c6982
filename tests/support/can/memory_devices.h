// The in-memory CAN buses of the tests as a backend like any other: a
// device factory (plugin "memory", adapters "memory:bus0", "memory:bus1",
// ...) whose channels are ChannelDevices, so that the channel registry
// stands in front of them as it does in the programs. Every channel opened
// on a bus shares that bus: the frames the test queued on it (whichever
// channel reads first takes each), and the record of what was written.
// MemoryCanBus (memory_bus.h) is what tests use.
//
// A memory channel carries CAN FD and keeps every byte of a frame. It
// writes only once it is on the bus, and refuses what CheckOutgoing
// refuses; it reads whether or not it is on the bus (tests queue frames
// before they connect). The test's queue holds what the test put in it:
// nothing is dropped, and Read hands out the oldest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "can/device_factory.h"

// A frame as a channel put it on a memory bus, with the handle of the
// channel that wrote it (-1: opened past MemoryCanBus, straight at the
// registry).
struct WrittenFrame {
    canHandle handle;
    std::int32_t id;
    std::uint8_t data[kFdMaxData];  // the bytes beyond dlc (or all, without a buffer) are zero
    std::uint32_t dlc;
    std::uint32_t flags;
};

// What the channels and the test side of the memory buses share. Every
// member may be called from any thread.
class MemoryBuses {
public:
    struct Options {
        int channels = 1;         // buses (and so channels) 0 .. channels-1 exist
        bool refuseOpen = false;  // every open fails with canERR_NOCHANNELS
        bool classicOnly = false; // channels carry no FD and take no data bit rate
    };
    explicit MemoryBuses(Options options);

    const Options& Settings() const { return options_; }
    // Frames for the channels of `bus` to read; one whose timeUs is 0 was
    // received now.
    void Queue(const ReceivedFrame* frames, std::size_t count, int bus);
    // The next `count` reads, on any channel, fail with canERR_NOMSG at once.
    void FailNextReads(int count);
    std::vector<WrittenFrame> Written() const;
    std::size_t QueuedCount() const;  // on every bus
    std::size_t QueuedCount(int bus) const;
    int ReadCalls() const;
    std::uint32_t LastBitRate() const;
    std::uint32_t LastDataBitRate() const;
    bool IsBusOn() const;  // whether any channel went on its bus
    bool WaitUntilDrained(int timeoutMs) const;
    bool WaitUntilWritten(std::size_t count, int timeoutMs) const;

    // The channels' side.
    canStatus Take(int bus, ReceivedFrame& out, std::uint32_t timeoutMs);
    void Put(const WrittenFrame& frame);
    void NoteBitRate(std::uint32_t bitsPerSecond);
    void NoteDataBitRate(std::uint32_t bitsPerSecond);
    void NoteBusOn();

private:
    const Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::deque<ReceivedFrame>> queues_;  // one per bus
    std::vector<WrittenFrame> written_;
    int failReads_ = 0;
    int readCalls_ = 0;
    std::uint32_t bitRate_ = 0;
    std::uint32_t dataBitRate_ = 0;
    bool busOn_ = false;
};

class MemoryChannel final : public ChannelDevice {
public:
    MemoryChannel(MemoryBuses& buses, CanDeviceId id, int bus);

    // The handle the registry gave this channel, for what it writes.
    void SetHandle(canHandle handle) { handle_.store(handle); }

    const CanDeviceId& Id() const override { return id_; }
    canStatus SetBitRate(std::uint32_t bitsPerSecond) override;
    canStatus SetDataBitRate(std::uint32_t bitsPerSecond) override;
    bool CarriesFd() const override { return !buses_.Settings().classicOnly; }
    canStatus BusOn() override;
    canStatus Read(ReceivedFrame& out, std::uint32_t timeoutMs) override;
    canStatus Write(const CanFrame& frame) override;
    ReceiveCounters Counters() const override;
    bool IsUp() const override { return true; }
    SendCounters FinishSending(std::chrono::milliseconds timeout) override;

private:
    MemoryBuses& buses_;
    const CanDeviceId id_;
    const int bus_;
    std::atomic<canHandle> handle_{-1};
    std::atomic<bool> onBus_{false};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> written_{0};
};

class MemoryDevices final : public DeviceFactory {
public:
    explicit MemoryDevices(MemoryBuses& buses) : buses_(buses) {}
    bool Serves(std::string_view plugin) const override { return plugin == "memory"; }
    std::vector<CanDeviceId> Adapters() override;
    OpenedDevice Open(const CanDeviceId& device) override;

private:
    MemoryBuses& buses_;
};
