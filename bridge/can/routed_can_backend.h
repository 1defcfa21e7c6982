// One CAN layer over two backends: SocketCAN interfaces go to the native
// backend, every other device (PEAK, TinyCAN, PassThru, Qt's virtual bus)
// to Qt SerialBus.
//
// Channel numbers count adapters only, across both: the adapters of every
// plugin in the order of the plugins' names (peakcan, socketcan, tinycan,
// ...; the order Qt loads its plugins in), each plugin's in its own order,
// SocketCAN's in the order of their interface names. Virtual interfaces
// (Qt's virtual bus, vcan, vxcan) get no number; VELMAR_CAN_DEVICE pins
// channel 0 to any device, virtual or not.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "can/channel_backend.h"

// The channels in the order they are numbered: `others` (in their
// backend's order) without their SocketCAN entries, and `socketCan` in
// their place by plugin name.
std::vector<CanDeviceId> NumberedAdapters(const std::vector<CanDeviceId>& others,
                                          const std::vector<CanDeviceId>& socketCan);

class RoutedCanBackend final : public ChannelBackend {
public:
    RoutedCanBackend(ChannelBackend& socketCan, ChannelBackend& others) : socketCan_(socketCan), others_(others) {}

    void InitializeLibrary() override;
    std::vector<CanDeviceId> Adapters() override;
    canHandle OpenChannel(int channel, int flags) override;
    canHandle OpenDevice(const CanDeviceId& device, int flags) override;
    canStatus SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) override;
    canStatus BusOn(canHandle handle) override;
    canStatus ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) override;
    canStatus Write(canHandle handle, const CanFrame& frame) override;
    std::string Describe(canHandle handle) override;
    std::string BusName(canHandle handle) override;
    ReceiveCounters Counters(canHandle handle) override;
    bool IsUp(canHandle handle) override;
    canStatus ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) override;
    void KeepEveryFrame(canHandle handle) override;
    SendCounters FinishSending(canHandle handle, std::chrono::milliseconds timeout) override;
    // That of the backend the last open went to.
    std::string OpenFailureText() override;

private:
    static constexpr std::size_t kMaxHandles = 64;
    struct Route {
        ChannelBackend* backend = nullptr;
        canHandle inner = -1;
    };
    ChannelBackend& BackendOf(const CanDeviceId& device);
    canHandle Publish(ChannelBackend& backend, canHandle inner);
    // nullptr for a handle that is not open.
    const Route* Lookup(canHandle handle) const;

    ChannelBackend& socketCan_;
    ChannelBackend& others_;
    std::mutex mutex_;  // one publisher at a time
    std::size_t published_ = 0;
    std::array<Route, kMaxHandles> routes_{};
    std::array<std::atomic<bool>, kMaxHandles> open_{};
    std::atomic<ChannelBackend*> lastOpen_{nullptr};  // routes_[i] is written before open_[i] turns true
};
