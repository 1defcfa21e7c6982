/*
 * Turns channel numbers or device names into handles, and forwards each call on a handle to the
 * SocketCAN channel behind it. A handle is an index: opening appends the channel to an owning list
 * and publishes its address in the slot of the same number. Opens run under a mutex, while calls
 * on a handle only load the slot, so a waiting read does not hold up an open or a write. Channels
 * stay until the backend itself is destroyed, which keeps those bare addresses valid.
 */
#include "can/socketcan/socketcan_backend.h"

#include <array>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "can/socketcan/adapter_list.h"

namespace {

// Handles run from 0 to 63. The table has a fixed size because Lookup reads it without the mutex,
// so it must not be reallocated.
constexpr std::size_t kMaxHandles = 64;

class SocketCanBackend final : public ChannelBackend {
public:
    SocketCanBackend(SocketCanOps ops, std::string netRoot)
        : ops_(std::move(ops)), netRoot_(std::move(netRoot)), epoch_(std::chrono::steady_clock::now()) {}

    std::vector<CanDeviceId> Adapters() override {
        std::vector<CanDeviceId> found;
        for (std::string& name : SocketCanAdapters(netRoot_)) found.push_back({kSocketCanPluginName, std::move(name)});
        return found;
    }

    canHandle OpenChannel(int channel, int flags) override {
        if (channel < 0) return canERR_NOTFOUND;
        // Only channel 0 can be redirected by the variable. A value that is set but unusable fails
        // the open rather than falling back to the first adapter; an empty one counts as unset.
        if (channel == 0) {
            if (const char* text = std::getenv(kCanDeviceVariable); text != nullptr && *text != '\0') {
                const std::optional<CanDeviceId> pin = ParseCanDeviceId(text);
                if (!pin || pin->plugin != kSocketCanPluginName) {
                    std::fprintf(stderr, "%s='%s' is not socketcan:<interface>\n", kCanDeviceVariable, text);
                    return canERR_NOTFOUND;
                }
                return OpenDevice(*pin, flags);
            }
        }
        const std::vector<CanDeviceId> all = Adapters();
        if (static_cast<std::size_t>(channel) >= all.size()) return canERR_NOTFOUND;
        return OpenDevice(all[static_cast<std::size_t>(channel)], flags);
    }

    canHandle OpenDevice(const CanDeviceId& device, int flags) override {
        if (device.plugin != kSocketCanPluginName) return canERR_NOTFOUND;
        const bool exclusive = (flags & canOPEN_EXCLUSIVE) != 0;
        // Held across the whole open, so that two callers cannot both pass the exclusivity check
        // before either is counted.
        std::lock_guard lock(mutex_);
        if (channels_.size() >= kMaxHandles) return canERR_NOCHANNELS;
        // Creates an entry with count 0 for a new name; a failed open has to take it out again.
        Use& use = inUse_[device.interface];
        // Exclusivity works both ways: after a shared open (count 1) an exclusive one is refused,
        // and after an exclusive open every further one is.
        if (use.count > 0 && (exclusive || use.exclusive)) return canERR_NOCHANNELS;
        canStatus status = canOK;
        std::unique_ptr<SocketCanChannel> ch = SocketCanChannel::Open(device.interface, ops_, epoch_, status);
        if (!ch) {
            if (use.count == 0) inUse_.erase(device.interface);
            return status;
        }
        ++use.count;
        use.exclusive = use.exclusive || exclusive;
        channels_.push_back(std::move(ch));  // kept for the life of the process, as handles are never closed
        const std::size_t handle = channels_.size() - 1;
        // The release store pairs with the acquire load in Lookup: a thread that sees the pointer
        // also sees the finished channel.
        handles_[handle].store(channels_.back().get(), std::memory_order_release);
        return static_cast<canHandle>(handle);
    }

    canStatus SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) override {
        SocketCanChannel* ch = Lookup(handle);
        return ch ? ch->SetBitRate(bitsPerSecond) : canERR_INVHANDLE;
    }

    canStatus BusOn(canHandle handle) override {
        SocketCanChannel* ch = Lookup(handle);
        if (ch == nullptr) return canERR_INVHANDLE;
        // Before this, received frames are discarded and a valid frame to send is refused with
        // canERR_NOTINITIALIZED.
        ch->BusOn();
        return canOK;
    }

    canStatus ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) override {
        SocketCanChannel* ch = Lookup(handle);
        return ch ? ch->ReadWait(out, timeoutMs) : canERR_INVHANDLE;
    }

    canStatus ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) override {
        SocketCanChannel* ch = Lookup(handle);
        return ch ? ch->ReadWait(out, timeoutMs) : canERR_INVHANDLE;
    }

    canStatus Write(canHandle handle, const CanFrame& frame) override {
        SocketCanChannel* ch = Lookup(handle);
        return ch ? ch->Write(frame) : canERR_INVHANDLE;
    }

    std::string Describe(canHandle handle) override {
        SocketCanChannel* ch = Lookup(handle);
        return ch ? std::string(kSocketCanPluginName) + " " + ch->Interface() : std::string();
    }

    std::string BusName(canHandle handle) override {
        SocketCanChannel* ch = Lookup(handle);
        return ch ? ch->Interface() : std::string();
    }

    ReceiveCounters Counters(canHandle handle) override {
        SocketCanChannel* ch = Lookup(handle);
        return ch ? ch->Counters() : ReceiveCounters{};
    }

    bool IsUp(canHandle handle) override {
        SocketCanChannel* ch = Lookup(handle);
        return ch != nullptr && ch->IsUp();
    }

    // An unknown handle keeps the base class's result, without a warning.
    ChannelHealth Health(canHandle handle) override {
        ChannelHealth health = ChannelBackend::Health(handle);
        if (SocketCanChannel* ch = Lookup(handle)) health.warning = ch->Warning();
        return health;
    }

    // The kernel drops what a full socket buffer cannot take, and the
    // buffer is sized for that at open; there is no sender to hold back.
    void KeepEveryFrame(canHandle) override {}

    // Returns at once whatever the timeout, since a frame counts as sent when the kernel accepts
    // it.
    SendCounters FinishSending(canHandle handle, std::chrono::milliseconds) override {
        SocketCanChannel* ch = Lookup(handle);
        return ch ? ch->Sent() : SendCounters{};
    }

private:
    // Gives null for a handle out of range and for a slot not opened yet.
    SocketCanChannel* Lookup(canHandle handle) const {
        if (handle < 0 || static_cast<std::size_t>(handle) >= kMaxHandles) return nullptr;
        return handles_[static_cast<std::size_t>(handle)].load(std::memory_order_acquire);
    }

    // Opens per interface name; the count never goes down.
    struct Use {
        int count = 0;
        bool exclusive = false;
    };

    const SocketCanOps ops_;
    const std::string netRoot_;
    // Shared by all channels, so their millisecond times have one zero point.
    const std::chrono::steady_clock::time_point epoch_;
    std::mutex mutex_;  // guards channels_ and inUse_
    std::vector<std::unique_ptr<SocketCanChannel>> channels_;
    std::map<std::string, Use> inUse_;
    std::array<std::atomic<SocketCanChannel*>, kMaxHandles> handles_{};
};

}  // namespace

ChannelBackend& SocketCanBackendInstance() {
    // Deliberately not deleted, so threads still reading at process exit keep a live object.
    static SocketCanBackend* const instance = new SocketCanBackend(KernelSocketCanOps(), "/sys/class/net");
    return *instance;
}

// Has its own handle numbers and exclusivity records; destroying it closes its channels' sockets.
std::unique_ptr<ChannelBackend> MakeSocketCanBackend(SocketCanOps ops, std::string netRoot) {
    return std::make_unique<SocketCanBackend>(std::move(ops), std::move(netRoot));
}
