#include <atomic>

#include "can/can_backend.h"

namespace {
std::atomic<CanBackend*> g_backend{nullptr};
}

void SelectCanBackend(CanBackend* backend) noexcept { g_backend.store(backend, std::memory_order_release); }
CanBackend* SelectedCanBackend() noexcept { return g_backend.load(std::memory_order_acquire); }

const char* CanStatusText(canStatus status) noexcept {
    switch (status) {
        case canOK: return "ok";
        case canERR_PARAM: return "a bad argument";
        case canERR_NOMSG: return "no frame came";
        case canERR_NOTFOUND: return "no such channel";
        case canERR_NOCHANNELS: return "the channel cannot be opened (busy or gone)";
        case canERR_TIMEOUT: return "the device did not come up in time";
        case canERR_NOTINITIALIZED: return "no CAN backend is set up";
        case canERR_INVHANDLE: return "not an open channel";
        case canERR_TXBUFOFL: return "the device's send queue is full";
        case canERR_NOT_SUPPORTED: return "not supported by the device";
        case canERR_NO_ACCESS: return "not permitted (a privilege is missing)";
        default: return "unknown status";
    }
}

void canInitializeLibrary() {
    if (CanBackend* b = SelectedCanBackend()) b->InitializeLibrary();
}

canHandle canOpenChannel(int channel, int flags) {
    CanBackend* b = SelectedCanBackend();
    return b ? b->OpenChannel(channel, flags) : canERR_NOTINITIALIZED;
}

canStatus canSetBusParams(canHandle handle, long freq, unsigned int tseg1, unsigned int tseg2, unsigned int sjw,
                          unsigned int noSamp, unsigned int syncmode) {
    CanBackend* b = SelectedCanBackend();
    if (b == nullptr) return canERR_NOTINITIALIZED;
    // The backends need the rate only: the timing arguments (and the
    // vendor's tuning of them) are left to each controller's driver.
    (void)tseg1, (void)tseg2, (void)sjw, (void)noSamp, (void)syncmode;
    const std::uint32_t bitsPerSecond = BitRateOfBusParam(freq);
    if (bitsPerSecond == 0) return canERR_PARAM;
    return b->SetBitRate(handle, bitsPerSecond);
}

canStatus canBusOn(canHandle handle) {
    CanBackend* b = SelectedCanBackend();
    return b ? b->BusOn(handle) : canERR_NOTINITIALIZED;
}

canStatus canReadWait(canHandle handle, std::int32_t* id, void* msg, std::uint32_t* dlc, std::uint32_t* flags,
                      std::uint32_t* time, std::uint32_t timeoutMs) {
    CanBackend* b = SelectedCanBackend();
    if (b == nullptr) return canERR_NOTINITIALIZED;
    CanFrameEntry frame;
    const canStatus status = b->ReadWait(handle, frame, timeoutMs);
    if (status != canOK) return status;
    // Each out-argument is optional. Only the bytes the frame carries are
    // copied, as a driver does: a short frame leaves the rest of the
    // caller's buffer as it was.
    if (id) *id = frame.id;
    if (msg && (frame.flags & canMSG_RTR) == 0) {
        auto* bytes = static_cast<std::uint8_t*>(msg);
        const std::uint32_t n = frame.dlc < 8 ? frame.dlc : 8;
        for (std::uint32_t i = 0; i < n; ++i) bytes[i] = frame.data[i];
    }
    if (dlc) *dlc = frame.dlc;
    if (flags) *flags = frame.flags;
    if (time) *time = frame.time;
    return canOK;
}

canStatus canWrite(canHandle handle, std::int32_t id, const void* msg, std::uint32_t dlc, std::uint32_t flags) {
    CanBackend* b = SelectedCanBackend();
    if (b == nullptr) return canERR_NOTINITIALIZED;
    // A remote frame carries a length but no bytes, so it needs no buffer.
    if (msg == nullptr && dlc > 0 && (flags & canMSG_RTR) == 0) return canERR_PARAM;
    CanFrame frame;
    frame.id = static_cast<std::uint32_t>(id);
    frame.flags = flags;
    frame.dlc = dlc;
    if (msg != nullptr) {
        // The caller's buffer holds dlc bytes, at most 8 of a classic frame
        // and 64 of an FD frame (CheckOutgoing refuses longer ones).
        const auto* bytes = static_cast<const std::uint8_t*>(msg);
        const std::uint32_t limit = IsFdFrame(frame) ? kFdMaxData : kClassicMaxData;
        for (std::uint32_t i = 0; i < dlc && i < limit; ++i) frame.data[i] = bytes[i];
    }
    return b->Write(handle, frame);
}
