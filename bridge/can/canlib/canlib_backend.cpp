#include "can/canlib/canlib_backend.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "can/canlib/canlib_abi.h"

namespace {

struct Calls {
    canlib::InitializeLibraryFn initializeLibrary;
    canlib::OpenChannelFn openChannel;
    canlib::SetBusParamsFn setBusParams;
    canlib::BusOnFn busOn;
    canlib::ReadWaitFn readWait;
    canlib::WriteFn write;
};

template <typename Fn>
bool Resolve(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return out != nullptr;
}

class CanlibBackend final : public DescribedCanBackend {
public:
    // UI thread (Connect CAN); the calls are published once, complete.
    void InitializeLibrary() override {
        if (calls_.load(std::memory_order_acquire) == nullptr) Load();
        if (const Calls* c = calls_.load(std::memory_order_acquire)) c->initializeLibrary();
    }

    canHandle OpenChannel(int channel, int flags) override {
        const Calls* c = calls_.load(std::memory_order_acquire);
        if (c == nullptr) return canERR_NOTFOUND;
        const canHandle handle = c->openChannel(channel, flags);
        if (handle >= 0) lastChannel_.store(channel);
        return handle;
    }

    // The library's own constant for the rate it has one for, else the
    // rate in bit/s; the timing arguments are left to the library (0).
    canStatus SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) override {
        const Calls* c = calls_.load(std::memory_order_acquire);
        if (c == nullptr) return canERR_NOTINITIALIZED;
        const long freq = bitsPerSecond == 1000000  ? canBITRATE_1M
                          : bitsPerSecond == 500000 ? canBITRATE_500K
                          : bitsPerSecond == 250000 ? canBITRATE_250K
                                                    : static_cast<long>(bitsPerSecond);
        return c->setBusParams(handle, freq, 0, 0, 0, 0, 0);
    }

    canStatus BusOn(canHandle handle) override {
        const Calls* c = calls_.load(std::memory_order_acquire);
        return c ? c->busOn(handle) : canERR_NOTINITIALIZED;
    }

    canStatus ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) override {
        const Calls* c = calls_.load(std::memory_order_acquire);
        if (c == nullptr) return canERR_NOTINITIALIZED;
        long id = 0;
        unsigned char data[8] = {};
        unsigned int dlc = 0, flags = 0;
        unsigned long time = 0;
        const canStatus status = c->readWait(handle, &id, data, &dlc, &flags, &time, timeoutMs);
        if (status != canOK) return status;
        out.id = static_cast<std::int32_t>(id);
        for (int i = 0; i < 8; ++i) out.data[i] = data[i];
        out.dlc = dlc;
        out.flags = flags;
        out.time = static_cast<std::uint32_t>(time);
        return canOK;
    }

    canStatus Write(canHandle handle, const CanFrame& frame) override {
        const Calls* c = calls_.load(std::memory_order_acquire);
        if (c == nullptr) return canERR_NOTINITIALIZED;
        // Channels are opened classic: CAN FD frames are not this path's
        // (and the library would read dlc bytes, up to 64, from the buffer).
        if (frame.flags & (canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI)) return canERR_NOT_SUPPORTED;
        if (frame.dlc > kClassicMaxData && (frame.flags & canMSG_RTR) == 0) return canERR_PARAM;
        // The library's parameter is not const; it only reads the bytes.
        unsigned char data[8] = {};
        for (int i = 0; i < 8; ++i) data[i] = frame.data[i];
        return c->write(handle, static_cast<std::int32_t>(frame.id), data, frame.dlc, frame.flags);
    }

    // "canlib32 channel N" of an open handle.
    std::string Describe(canHandle handle) override {
        if (handle < 0) return std::string();
        return "canlib32 channel " + std::to_string(lastChannel_.load());
    }

    // "CAN library canlib32.dll not found" while the library (or one of its
    // calls) could not be loaded, else "".
    std::string OpenFailureText() override {
        return missing_.load() ? std::string("CAN library ") + canlib::kLibraryName + " not found" : std::string();
    }

    // Channel 0 of the library, once it is there.
    std::vector<std::string> OpenCandidates() override {
        if (missing_.load() || calls_.load(std::memory_order_acquire) == nullptr) return {};
        return {"canlib32 channel 0"};
    }

private:
    void Load() {
        HMODULE module = LoadLibraryW(canlib::kLibraryFile);
        if (module == nullptr) {
            missing_.store(true);
            return;
        }
        auto* calls = new Calls{};
        const bool all = Resolve(module, canlib::kExportNames[0], calls->initializeLibrary) &&
                         Resolve(module, canlib::kExportNames[1], calls->openChannel) &&
                         Resolve(module, canlib::kExportNames[2], calls->setBusParams) &&
                         Resolve(module, canlib::kExportNames[3], calls->busOn) &&
                         Resolve(module, canlib::kExportNames[4], calls->readWait) &&
                         Resolve(module, canlib::kExportNames[5], calls->write);
        if (!all) {
            delete calls;
            FreeLibrary(module);
            missing_.store(true);
            return;
        }
        missing_.store(false);
        calls_.store(calls, std::memory_order_release);  // kept, like the library, for the process
    }

    std::atomic<const Calls*> calls_{nullptr};
    std::atomic<bool> missing_{false};
    std::atomic<int> lastChannel_{0};
};

CanlibBackend& Instance() {
    static CanlibBackend* backend = new CanlibBackend;  // never destroyed: threads may still call at exit
    return *backend;
}

}  // namespace

DescribedCanBackend& CanlibBackendInstance() { return Instance(); }
