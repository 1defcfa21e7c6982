#include "can/backend_device_factory.h"

#include <atomic>
#include <charconv>

namespace {

// One open channel of the backend. Write and the counters may be called
// while another thread waits in Read: the backend keeps that contract, the
// counters are atomic.
class BackendChannel final : public ChannelDevice {
public:
    BackendChannel(DescribedCanBackend& backend, canHandle handle, CanDeviceId id, int number)
        : backend_(backend), handle_(handle), id_(std::move(id)), busName_("can" + std::to_string(number)) {}

    const CanDeviceId& Id() const override { return id_; }
    // The channel's number on a bus of the library's: "can0" for channel 0.
    std::string BusName() const override { return busName_; }
    canStatus SetBitRate(std::uint32_t bitsPerSecond) override { return backend_.SetBitRate(handle_, bitsPerSecond); }
    canStatus BusOn() override { return backend_.BusOn(handle_); }

    canStatus Read(ReceivedFrame& out, std::uint32_t timeoutMs) override {
        CanFrameEntry e;
        const canStatus status = backend_.ReadWait(handle_, e, timeoutMs);
        if (status != canOK) return status;
        out = ReceivedFrame{};
        out.frame.id = static_cast<std::uint32_t>(e.id);
        out.frame.flags = e.flags;
        out.frame.dlc = e.dlc;
        for (int i = 0; i < 8; ++i) out.frame.data[i] = e.data[i];
        out.frame.timeUs = 0;  // the library's time is its own: the reader stamps the frame
        out.timeMs = e.time;
        received_.fetch_add(1, std::memory_order_relaxed);
        return canOK;
    }

    canStatus Write(const CanFrame& frame) override {
        const canStatus status = backend_.Write(handle_, frame);
        if (status == canOK) written_.fetch_add(1, std::memory_order_relaxed);
        return status;
    }

    // Frames the library dropped are not told apart from the rest, only
    // marked on the frame after them (canMSGERR_*_OVERRUN).
    ReceiveCounters Counters() const override {
        ReceiveCounters c;
        c.received = received_.load(std::memory_order_relaxed);
        return c;
    }
    // An open channel is taken to be up: the library does not say otherwise.
    bool IsUp() const override { return true; }
    SendCounters FinishSending(std::chrono::milliseconds) override {
        const std::uint64_t n = written_.load(std::memory_order_relaxed);
        return {n, n, 0};
    }
    ChannelHealth Health() override { return {}; }  // known: false

private:
    DescribedCanBackend& backend_;
    const canHandle handle_;
    const CanDeviceId id_;
    const std::string busName_;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace

BackendDeviceFactory::BackendDeviceFactory(DescribedCanBackend& backend, std::string plugin, int adapters)
    : backend_(backend), plugin_(std::move(plugin)), adapters_(adapters) {}

void BackendDeviceFactory::Start() { backend_.InitializeLibrary(); }

std::vector<CanDeviceId> BackendDeviceFactory::Adapters() {
    std::vector<CanDeviceId> out;
    for (int i = 0; i < adapters_; ++i) out.push_back({plugin_, std::to_string(i)});
    return out;
}

OpenedDevice BackendDeviceFactory::Open(const CanDeviceId& device) {
    const std::string& text = device.interface;
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < 0)
        return OpenedDevice::Failed(canERR_NOTFOUND,
                                    plugin_ + ":" + text + ": the interface is a channel number (" + plugin_ + ":0)");
    // Shared with other programs as the library allows: exclusive use in
    // this process is the registry's.
    const canHandle handle = backend_.OpenChannel(number, 0);
    if (handle < 0) return OpenedDevice::Failed(handle, backend_.OpenFailureText());
    return {canOK, std::string(), std::make_unique<BackendChannel>(backend_, handle, device, number)};
}
