/*
 * Turns channel numbers or named devices into open channels and forwards each later CAN call to
 * the device behind its handle. An open settles on one device, reserves it in `inUse_`, lets the
 * plugin's factory open it with no lock held, then publishes the pointer in `handles_`. `mutex_`
 * guards the pin, the reservations, the channel list and the texts about the last open, whereas
 * per-handle calls read `handles_` atomically, so a blocked reader holds up nobody. Channels stay
 * open until the registry is destroyed, which keeps handles and pointers valid until then.
 */
#include "can/channel_registry.h"

#include <algorithm>

namespace {

// Gives "socketcan:can0", which serves both as the key of `inUse_` and as the text shown to the
// user.
std::string KeyOf(const CanDeviceId& device) { return device.plugin + ":" + device.interface; }

std::vector<std::string> Texts(const std::vector<CanDeviceId>& devices) {
    std::vector<std::string> out;
    for (const CanDeviceId& d : devices) out.push_back(KeyOf(d));
    return out;
}

}  // namespace

ChannelRegistry::ChannelRegistry(std::vector<DeviceFactory*> factories, StoredDeviceSource stored)
    : factories_(std::move(factories)), stored_(std::move(stored)) {}

// `factories_` must be declared before `owned_`: members initialize in declaration order, and
// `factory.get()` is null once the pointer has been moved.
ChannelRegistry::ChannelRegistry(std::unique_ptr<DeviceFactory> factory)
    : factories_{factory.get()}, owned_(std::move(factory)) {}

// The channels go before a factory the registry owns.
ChannelRegistry::~ChannelRegistry() {
    // Cleared first, so a call that arrives late finds no channel instead of a destroyed one.
    // Calls already running are not waited for; callers must have finished them.
    for (auto& h : handles_) h.store(nullptr);
    channels_.clear();
}

// Affects later opens of channel 0; channels already open keep their device.
void ChannelRegistry::Pin(CanDeviceId device) {
    std::lock_guard lock(mutex_);
    pin_ = std::move(device);
}

// Null for an unused slot and for a negative handle, so a failed open's status passed on as a
// handle ends in canERR_INVHANDLE. The acquire load pairs with the release store in Open.
ChannelDevice* ChannelRegistry::Channel(canHandle handle) const {
    if (handle < 0 || static_cast<std::size_t>(handle) >= kMaxHandles) return nullptr;
    return handles_[static_cast<std::size_t>(handle)].load(std::memory_order_acquire);
}

// The first factory that serves the plugin wins, so the order given to the constructor matters.
DeviceFactory* ChannelRegistry::FactoryOf(const std::string& plugin) const {
    for (DeviceFactory* f : factories_)
        if (f->Serves(plugin)) return f;
    return nullptr;
}

// Nothing here remembers an earlier call, so Start has to bear being repeated.
void ChannelRegistry::InitializeLibrary() {
    for (DeviceFactory* f : factories_) f->Start();
}

// Skips adapters whose plugin belongs to an earlier factory, since Open would send them there. The
// stable sort orders by plugin and keeps each factory's own order: socketcan can1, socketcan can0,
// peakcan usb0 become channels 1, 2 and 0.
std::vector<CanDeviceId> ChannelRegistry::Adapters() {
    std::vector<CanDeviceId> all;
    for (DeviceFactory* f : factories_)
        for (CanDeviceId& d : f->Adapters())
            if (FactoryOf(d.plugin) == f) all.push_back(std::move(d));
    std::stable_sort(all.begin(), all.end(),
                     [](const CanDeviceId& a, const CanDeviceId& b) { return a.plugin < b.plugin; });
    return all;
}

// Returns the negative status as the handle. It locks `mutex_` itself, so the locked parts of Open
// set `failure_` directly.
canHandle ChannelRegistry::Fail(canStatus status, std::string why) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(why);
    return status;
}

// Has to run before Fail or Open, because it wipes the previous reason.
void ChannelRegistry::Tried(std::vector<std::string> devices) {
    std::lock_guard lock(mutex_);
    tried_ = std::move(devices);
    failure_.clear();
}

// Channel 0 takes the first source that is set: pin, environment variable, stored device, then the
// adapter list. A source that is set but malformed, or whose device fails to open, ends the
// attempt without trying the next. Other channels go straight to the adapter list.
canHandle ChannelRegistry::OpenChannel(int channel, int flags) {
    const bool exclusive = (flags & canOPEN_EXCLUSIVE) != 0;
    if (channel < 0) {
        Tried({});
        return Fail(canERR_NOTFOUND, "");
    }
    if (channel == 0) {
        std::optional<CanDeviceId> pinned;
        {
            std::lock_guard lock(mutex_);
            pinned = pin_;
        }
        if (pinned) {
            Tried({KeyOf(*pinned)});
            return Open(*pinned, exclusive);
        }
        if (const std::optional<std::string> text = CanDeviceVariable()) {
            Tried({*text});
            const std::optional<CanDeviceId> device = ParseCanDeviceId(*text);
            if (!device)
                return Fail(canERR_NOTFOUND,
                            std::string(kCanDeviceVariable) + "='" + *text + "' is not <plugin>:<interface>");
            return Open(*device, exclusive);
        }
        // Asked again at each such open, so a changed setting counts from the next one. An empty
        // device falls through to the adapters.
        if (stored_) {
            const StoredDevice stored = stored_();
            if (!stored.error.empty()) {
                Tried({});
                return Fail(canERR_PARAM, stored.error);
            }
            if (!stored.device.empty()) {
                Tried({stored.device});
                const std::optional<CanDeviceId> device = ParseCanDeviceId(stored.device);
                if (!device) return Fail(canERR_PARAM, "CAN device \"" + stored.device + "\" is not <plugin>:<interface>");
                return Open(*device, exclusive);
            }
        }
    }
    const std::vector<CanDeviceId> adapters = Adapters();
    Tried(channel == 0 ? Texts(adapters) : std::vector<std::string>{});
    // With three adapters, channel 3 fails here, as does channel 0 with none.
    if (static_cast<std::size_t>(channel) >= adapters.size()) return Fail(canERR_NOTFOUND, "");
    if (channel != 0) Tried({KeyOf(adapters[static_cast<std::size_t>(channel)])});
    return Open(adapters[static_cast<std::size_t>(channel)], exclusive);
}

canHandle ChannelRegistry::OpenDevice(const CanDeviceId& device, int flags) {
    Tried({KeyOf(device)});
    return Open(device, (flags & canOPEN_EXCLUSIVE) != 0);
}

canHandle ChannelRegistry::Open(const CanDeviceId& device, bool exclusive) {
    DeviceFactory* factory = FactoryOf(device.plugin);
    if (factory == nullptr) return Fail(canERR_NOTFOUND, KeyOf(device) + ": no backend here opens " + device.plugin + " devices");
    const std::string key = KeyOf(device);
    {
        std::lock_guard lock(mutex_);
        if (channels_.size() >= kMaxHandles) {
            failure_ = "no more than " + std::to_string(kMaxHandles) + " channels can be open at once";
            return canERR_NOCHANNELS;
        }
        // Creates the entry with a zero count if the device is not in use yet.
        Use& use = inUse_[key];
        // Shared opens may pile up, but an exclusive one tolerates no other, whichever came first.
        // Opens still waiting in the factory count too.
        if (use.count > 0 && (exclusive || use.exclusive)) {
            failure_ = key + ": already open here";
            return canERR_NOCHANNELS;
        }
        ++use.count;
        use.exclusive = use.exclusive || exclusive;
    }
    // The factory may take its time (a device coming up): no lock is held.
    OpenedDevice opened = factory->Open(device);
    // Declared after `opened`, so on an early return the mutex is released before an unused
    // channel is destroyed.
    std::lock_guard lock(mutex_);
    // Needs `mutex_` held. Erasing at zero also drops the exclusive mark, so a failed open does
    // not block the next.
    const auto release = [&] {
        Use& use = inUse_[key];
        if (--use.count == 0) inUse_.erase(key);
    };
    if (opened.status != canOK || !opened.channel) {
        release();
        failure_ = std::move(opened.why);
        // A factory reporting canOK without a channel must not pass its 0 on, which would read as
        // handle 0.
        return opened.status != canOK ? opened.status : canERR_NOCHANNELS;
    }
    if (channels_.size() >= kMaxHandles) {  // another thread took the last handle meanwhile
        release();  // the channel closes as it goes out of scope here
        failure_ = "no more than " + std::to_string(kMaxHandles) + " channels can be open at once";
        return canERR_NOCHANNELS;
    }
    // The index is the handle: with two channels open, the next gets 2. Growing the vector moves
    // the owning pointers, not the devices, so `handles_` stays valid.
    channels_.push_back(std::move(opened.channel));
    const std::size_t handle = channels_.size() - 1;
    handles_[handle].store(channels_.back().get(), std::memory_order_release);
    return static_cast<canHandle>(handle);
}

std::string ChannelRegistry::OpenFailureText() {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::vector<std::string> ChannelRegistry::OpenCandidates() {
    std::lock_guard lock(mutex_);
    return tried_;
}

canStatus ChannelRegistry::SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) {
    ChannelDevice* ch = Channel(handle);
    return ch ? ch->SetBitRate(bitsPerSecond) : canERR_INVHANDLE;
}

bool ChannelRegistry::CarriesFd(canHandle handle) {
    ChannelDevice* ch = Channel(handle);
    return ch != nullptr && ch->CarriesFd();
}

canStatus ChannelRegistry::SetDataBitRate(canHandle handle, std::uint32_t bitsPerSecond) {
    ChannelDevice* ch = Channel(handle);
    return ch ? ch->SetDataBitRate(bitsPerSecond) : canERR_INVHANDLE;
}

canStatus ChannelRegistry::BusOn(canHandle handle) {
    ChannelDevice* ch = Channel(handle);
    return ch ? ch->BusOn() : canERR_INVHANDLE;
}

// `out` changes only on canOK. The entry takes the millisecond clock, while ReadWaitStamped hands
// over the whole frame with its `timeUs`.
canStatus ChannelRegistry::ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) {
    ChannelDevice* ch = Channel(handle);
    if (ch == nullptr) return canERR_INVHANDLE;
    ReceivedFrame r;
    const canStatus status = ch->Read(r, timeoutMs);
    if (status == canOK) out = ToCanFrameEntry(r.frame, r.timeMs);
    return status;
}

canStatus ChannelRegistry::ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) {
    ChannelDevice* ch = Channel(handle);
    if (ch == nullptr) return canERR_INVHANDLE;
    ReceivedFrame r;
    const canStatus status = ch->Read(r, timeoutMs);
    if (status == canOK) out = r.frame;
    return status;
}

canStatus ChannelRegistry::Write(canHandle handle, const CanFrame& frame) {
    ChannelDevice* ch = Channel(handle);
    if (ch == nullptr) return canERR_INVHANDLE;
    // An FD frame goes only through a channel that carries FD.
    if (IsFdFrame(frame) && !ch->CarriesFd()) return canERR_NOT_SUPPORTED;
    return ch->Write(frame);
}

std::string ChannelRegistry::Describe(canHandle handle) {
    ChannelDevice* ch = Channel(handle);
    return ch ? ch->Id().plugin + " " + ch->Id().interface : std::string();
}

std::string ChannelRegistry::BusName(canHandle handle) {
    ChannelDevice* ch = Channel(handle);
    return ch ? ch->BusName() : std::string();
}

// For a handle that is not open, `known` stays false, which sets it apart from an idle device.
ChannelHealth ChannelRegistry::Health(canHandle handle) {
    ChannelDevice* ch = Channel(handle);
    return ch ? ch->Health() : ChannelHealth{};
}

// All zeros for a handle that is not open, the same as for a channel without traffic.
ReceiveCounters ChannelRegistry::Counters(canHandle handle) {
    ChannelDevice* ch = Channel(handle);
    return ch ? ch->Counters() : ReceiveCounters{};
}

bool ChannelRegistry::IsUp(canHandle handle) {
    ChannelDevice* ch = Channel(handle);
    return ch != nullptr && ch->IsUp();
}

void ChannelRegistry::KeepEveryFrame(canHandle handle) {
    if (ChannelDevice* ch = Channel(handle)) ch->KeepEveryFrame();
}

SendCounters ChannelRegistry::FinishSending(canHandle handle, std::chrono::milliseconds timeout) {
    ChannelDevice* ch = Channel(handle);
    return ch ? ch->FinishSending(timeout) : SendCounters{};
}
