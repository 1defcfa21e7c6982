// The one owner of open CAN channels: it numbers the adapters of its
// factories, resolves what channel 0 stands for, keeps exclusive use, hands
// out the handles of the six CAN operations and owns every channel opened
// (handles are never closed; a channel lives as long as its registry).
//
// Channel numbers count adapters only, across every factory: the adapters
// of every plugin in the order of the plugins' names (peakcan, socketcan,
// tinycan, ...), each plugin's in its factory's order. A plugin is the
// first factory's that serves it. Virtual buses (Qt's virtual bus, vcan,
// vxcan) get no number: they are reached by naming them.
//
// Channel 0 is, in this order: the device Pin() names (a program's own
// --device); the device VELMAR_CAN_DEVICE names; the device the stored
// choice names (a program that has none stores none); the first adapter.
// After an open, OpenCandidates names what was tried, whichever chose it,
// and OpenFailureText why it failed, in words.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "can/channel_info.h"
#include "can/channel_device.h"
#include "can/device_factory.h"

// What a program has stored as its choice of device: "<plugin>:<interface>"
// (empty: none), or why it cannot be read.
struct StoredDevice {
    std::string device;
    std::string error;
};
using StoredDeviceSource = std::function<StoredDevice()>;

class ChannelRegistry final : public DescribedCanBackend {
public:
    static constexpr std::size_t kMaxHandles = 64;

    // `factories` in the order they are asked which serves a plugin; they
    // outlive the registry.
    explicit ChannelRegistry(std::vector<DeviceFactory*> factories, StoredDeviceSource stored = {});
    // A registry that owns its one factory (tests, tools).
    explicit ChannelRegistry(std::unique_ptr<DeviceFactory> factory);
    ~ChannelRegistry() override;
    ChannelRegistry(const ChannelRegistry&) = delete;
    ChannelRegistry& operator=(const ChannelRegistry&) = delete;

    // Channel 0 on this device from now on, ahead of the environment.
    void Pin(CanDeviceId device);
    // The channel of an open handle; nullptr for any other handle.
    ChannelDevice* Channel(canHandle handle) const;

    // CanBackend.
    void InitializeLibrary() override;
    canHandle OpenChannel(int channel, int flags) override;
    canStatus SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) override;
    canStatus SetDataBitRate(canHandle handle, std::uint32_t bitsPerSecond) override;  // the channel's
    bool CarriesFd(canHandle handle) override;  // the channel's
    canStatus BusOn(canHandle handle) override;
    canStatus ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) override;
    canStatus Write(canHandle handle, const CanFrame& frame) override;

    // ChannelInfo, each the channel's of the handle.
    std::string Describe(canHandle handle) override;  // "<plugin> <interface>"
    std::string OpenFailureText() override;
    std::vector<std::string> OpenCandidates() override;
    bool Pinnable() const override { return true; }
    ChannelHealth Health(canHandle handle) override;
    canStatus ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) override;

    // The adapters channels are numbered over.
    std::vector<CanDeviceId> Adapters();
    // canOpenChannel for a device named outright.
    canHandle OpenDevice(const CanDeviceId& device, int flags);
    // Each the channel's of the handle (channel_device.h); nothing for a
    // handle that is not open.
    std::string BusName(canHandle handle);
    ReceiveCounters Counters(canHandle handle);
    bool IsUp(canHandle handle);
    void KeepEveryFrame(canHandle handle);
    SendCounters FinishSending(canHandle handle, std::chrono::milliseconds timeout);

private:
    struct Use {
        int count = 0;
        bool exclusive = false;
    };
    DeviceFactory* FactoryOf(const std::string& plugin) const;
    canHandle Open(const CanDeviceId& device, bool exclusive);
    canHandle Fail(canStatus status, std::string why);
    void Tried(std::vector<std::string> devices);

    const std::vector<DeviceFactory*> factories_;
    const StoredDeviceSource stored_;
    std::unique_ptr<DeviceFactory> owned_;

    mutable std::mutex mutex_;  // guards everything below but handles_
    std::optional<CanDeviceId> pin_;
    std::vector<std::unique_ptr<ChannelDevice>> channels_;
    std::map<std::string, Use> inUse_;
    std::string failure_;               // why the last open failed
    std::vector<std::string> tried_;    // the devices the last open stood for
    std::array<std::atomic<ChannelDevice*>, kMaxHandles> handles_{};  // set once channels_ holds the channel
};
