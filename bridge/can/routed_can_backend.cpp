/*
 * Joins two CAN backends behind one set of channel numbers and handles. An open picks the backend
 * by the device's plugin name, then publishes the backend and its inner handle as a route under a
 * new outer handle. Later calls look the route up and pass on the inner handle. The backend tried
 * last is remembered, so that the text of a failed open comes from the right one.
 */
#include "can/routed_can_backend.h"

#include <cstdlib>

namespace {
constexpr const char* kSocketCan = "socketcan";
}

// Puts the SocketCAN list where its plugin name sorts among the others, which relies on `others`
// being ordered by plugin. Given plugins "a", "socketcan" and "z" in `others`, the result is "a",
// then all of `socketCan`, then "z".
std::vector<CanDeviceId> NumberedAdapters(const std::vector<CanDeviceId>& others,
                                          const std::vector<CanDeviceId>& socketCan) {
    std::vector<CanDeviceId> out;
    bool placed = false;
    for (const CanDeviceId& d : others) {
        // The other backend's own SocketCAN entries are dropped, or the same interface could be
        // numbered twice.
        if (d.plugin == kSocketCan) continue;
        if (!placed && d.plugin > kSocketCan) {
            out.insert(out.end(), socketCan.begin(), socketCan.end());
            placed = true;
        }
        out.push_back(d);
    }
    // No plugin sorted after SocketCAN, or `others` was empty, so its devices go last.
    if (!placed) out.insert(out.end(), socketCan.begin(), socketCan.end());
    return out;
}

void RoutedCanBackend::InitializeLibrary() {
    socketCan_.InitializeLibrary();
    others_.InitializeLibrary();
}

std::vector<CanDeviceId> RoutedCanBackend::Adapters() {
    return NumberedAdapters(others_.Adapters(), socketCan_.Adapters());
}

ChannelBackend& RoutedCanBackend::BackendOf(const CanDeviceId& device) {
    return device.plugin == kSocketCan ? socketCan_ : others_;
}

canHandle RoutedCanBackend::OpenChannel(int channel, int flags) {
    if (channel < 0) return canERR_NOTFOUND;
    // Only channel 0 can be pinned by the environment variable; unset or empty, it is numbered
    // like the rest.
    if (channel == 0) {
        if (const char* text = std::getenv(kCanDeviceVariable); text != nullptr && *text != '\0') {
            const std::optional<CanDeviceId> pin = ParseCanDeviceId(text);
            // What is not a SocketCAN device, a malformed pin included (Qt's
            // backend names the fault), is Qt's.
            if (pin && pin->plugin == kSocketCan) return OpenDevice(*pin, flags);
            lastOpen_.store(&others_);
            const canHandle inner = others_.OpenChannel(0, flags);
            return inner < 0 ? inner : Publish(others_, inner);
        }
    }
    // Listed anew for each open by number, so a number refers to the adapters present at this
    // moment.
    const std::vector<CanDeviceId> all = Adapters();
    if (static_cast<std::size_t>(channel) >= all.size()) return canERR_NOTFOUND;
    return OpenDevice(all[static_cast<std::size_t>(channel)], flags);
}

canHandle RoutedCanBackend::OpenDevice(const CanDeviceId& device, int flags) {
    ChannelBackend& backend = BackendOf(device);
    // Stored before the attempt, so that OpenFailureText asks this backend if the open fails.
    lastOpen_.store(&backend);
    const canHandle inner = backend.OpenDevice(device, flags);
    return inner < 0 ? inner : Publish(backend, inner);
}

canHandle RoutedCanBackend::Publish(ChannelBackend& backend, canHandle inner) {
    std::lock_guard lock(mutex_);
    // The inner handle stays open (handles are never closed); it is only unreachable.
    if (published_ >= kMaxHandles) return canERR_NOCHANNELS;
    const std::size_t handle = published_++;
    // The route is written before the release store that opens the slot. Lookup's acquire load
    // then sees a complete route without taking the mutex.
    routes_[handle] = {&backend, inner};
    open_[handle].store(true, std::memory_order_release);
    return static_cast<canHandle>(handle);
}

// Null for a negative handle, one past the table, or a slot not yet published; the calls below
// turn that into canERR_INVHANDLE or an empty result.
const RoutedCanBackend::Route* RoutedCanBackend::Lookup(canHandle handle) const {
    if (handle < 0 || static_cast<std::size_t>(handle) >= kMaxHandles) return nullptr;
    const auto i = static_cast<std::size_t>(handle);
    return open_[i].load(std::memory_order_acquire) ? &routes_[i] : nullptr;
}

canStatus RoutedCanBackend::SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) {
    const Route* r = Lookup(handle);
    return r ? r->backend->SetBitRate(r->inner, bitsPerSecond) : canERR_INVHANDLE;
}

canStatus RoutedCanBackend::BusOn(canHandle handle) {
    const Route* r = Lookup(handle);
    return r ? r->backend->BusOn(r->inner) : canERR_INVHANDLE;
}

canStatus RoutedCanBackend::ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) {
    const Route* r = Lookup(handle);
    return r ? r->backend->ReadWait(r->inner, out, timeoutMs) : canERR_INVHANDLE;
}

canStatus RoutedCanBackend::Write(canHandle handle, const CanFrame& frame) {
    const Route* r = Lookup(handle);
    return r ? r->backend->Write(r->inner, frame) : canERR_INVHANDLE;
}

std::string RoutedCanBackend::Describe(canHandle handle) {
    const Route* r = Lookup(handle);
    return r ? r->backend->Describe(r->inner) : std::string();
}

std::string RoutedCanBackend::BusName(canHandle handle) {
    const Route* r = Lookup(handle);
    return r ? r->backend->BusName(r->inner) : std::string();
}

ReceiveCounters RoutedCanBackend::Counters(canHandle handle) {
    const Route* r = Lookup(handle);
    return r ? r->backend->Counters(r->inner) : ReceiveCounters{};
}

bool RoutedCanBackend::IsUp(canHandle handle) {
    const Route* r = Lookup(handle);
    return r != nullptr && r->backend->IsUp(r->inner);
}

canStatus RoutedCanBackend::ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) {
    const Route* r = Lookup(handle);
    return r ? r->backend->ReadWaitStamped(r->inner, out, timeoutMs) : canERR_INVHANDLE;
}

void RoutedCanBackend::KeepEveryFrame(canHandle handle) {
    // An unknown handle is ignored, as there is no status to return it in.
    if (const Route* r = Lookup(handle)) r->backend->KeepEveryFrame(r->inner);
}

SendCounters RoutedCanBackend::FinishSending(canHandle handle, std::chrono::milliseconds timeout) {
    const Route* r = Lookup(handle);
    return r ? r->backend->FinishSending(r->inner, timeout) : SendCounters{};
}

std::string RoutedCanBackend::OpenFailureText() {
    // Null until a first open has reached a backend. The value is shared by all callers, so it
    // reflects the latest attempt from whichever thread; a channel number refused as out of range
    // leaves it unchanged.
    ChannelBackend* last = lastOpen_.load();
    return last ? last->OpenFailureText() : std::string();
}
