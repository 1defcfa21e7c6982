#include "can/program_can_backend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include "can/qt/qt_can_backend.h"
#include "settings/can_settings.h"
#if defined(__linux__)
#include "can/routed_can_backend.h"
#include "can/socketcan/socketcan_backend.h"
#endif

namespace {

// Channel 0 on the device VELMAR_CAN_DEVICE names (the backends read that
// themselves), else on the device the stored settings pin, else on the
// first adapter; OpenCandidates then names what was tried. Everything else
// as `inner` does.
class StoredPinBackend final : public ChannelBackend {
public:
    explicit StoredPinBackend(ChannelBackend& inner) : inner_(inner) {}

    void InitializeLibrary() override { inner_.InitializeLibrary(); }
    std::vector<CanDeviceId> Adapters() override { return inner_.Adapters(); }

    canHandle OpenChannel(int channel, int flags) override {
        if (channel != 0) {
            Tried(std::nullopt);
            return inner_.OpenChannel(channel, flags);
        }
        if (const char* variable = std::getenv(kCanDeviceVariable); variable != nullptr && *variable != '\0') {
            Tried(std::vector<std::string>{variable});
            return inner_.OpenChannel(channel, flags);  // it reads the variable itself
        }
        const CanChoiceRead stored = ReadCanChoice();
        if (!stored.error.empty()) return Fail(stored.error);
        if (!stored.choice.device.empty()) {
            const std::optional<CanDeviceId> pin = ParseCanDeviceId(stored.choice.device);
            if (!pin) return Fail("CAN device \"" + stored.choice.device + "\" is not <plugin>:<interface>");
            Tried(std::vector<std::string>{stored.choice.device});
            return inner_.OpenDevice(*pin, flags);
        }
        // The first adapter, from the same list the status line names.
        const std::vector<CanDeviceId> adapters = inner_.Adapters();
        std::vector<std::string> texts;
        for (const CanDeviceId& d : adapters) texts.push_back(d.plugin + ":" + d.interface);
        Tried(std::move(texts));
        if (adapters.empty()) return canERR_NOTFOUND;
        return inner_.OpenDevice(adapters.front(), flags);
    }

    // What the last open of channel 0 tried, whatever chose it.
    std::vector<std::string> OpenCandidates() override {
        {
            std::lock_guard lock(mutex_);
            if (tried_) return *tried_;
        }
        return inner_.OpenCandidates();
    }

    canHandle OpenDevice(const CanDeviceId& device, int flags) override { return inner_.OpenDevice(device, flags); }
    canStatus SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) override {
        return inner_.SetBitRate(handle, bitsPerSecond);
    }
    canStatus BusOn(canHandle handle) override { return inner_.BusOn(handle); }
    canStatus ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) override {
        return inner_.ReadWait(handle, out, timeoutMs);
    }
    canStatus Write(canHandle handle, const CanFrame& frame) override { return inner_.Write(handle, frame); }
    std::string Describe(canHandle handle) override { return inner_.Describe(handle); }
    std::string OpenFailureText() override {
        {
            std::lock_guard lock(mutex_);
            if (!failure_.empty()) return failure_;
        }
        return inner_.OpenFailureText();
    }
    std::string BusName(canHandle handle) override { return inner_.BusName(handle); }
    ReceiveCounters Counters(canHandle handle) override { return inner_.Counters(handle); }
    bool IsUp(canHandle handle) override { return inner_.IsUp(handle); }
    canStatus ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) override {
        return inner_.ReadWaitStamped(handle, out, timeoutMs);
    }
    void KeepEveryFrame(canHandle handle) override { inner_.KeepEveryFrame(handle); }
    SendCounters FinishSending(canHandle handle, std::chrono::milliseconds timeout) override {
        return inner_.FinishSending(handle, timeout);
    }

private:
    canHandle Fail(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
        tried_ = std::vector<std::string>{};
        return canERR_PARAM;
    }
    void Tried(std::optional<std::vector<std::string>> devices) {
        std::lock_guard lock(mutex_);
        failure_.clear();
        tried_ = std::move(devices);
    }

    ChannelBackend& inner_;
    std::mutex mutex_;
    std::string failure_;  // why the last open of channel 0 failed here, before reaching `inner_`
    std::optional<std::vector<std::string>> tried_;  // the devices the last open of channel 0 stood for
};

// Qt SerialBus's plug-ins for PEAK and TinyCAN adapters warn, whenever
// devices are listed or opened, that their vendor's library (pcanbasic,
// mhstcan) is not installed, which is the normal case on a machine without
// such an adapter. Those lines alone are dropped; every other message goes
// on to the handler that was there before.
QtMessageHandler g_nextHandler = nullptr;

void DropMissingVendorLibraries(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsMissingVendorLibraryMessage(context.category, message.toStdString())) return;
    if (g_nextHandler != nullptr) g_nextHandler(type, context, message);
}

ChannelBackend* Choose() {
    g_nextHandler = qInstallMessageHandler(DropMissingVendorLibraries);

    ChannelBackend* inner = nullptr;
    const char* forced = std::getenv(kCanBackendVariable);
    if (forced != nullptr && std::strcmp(forced, "qt") == 0) {
        inner = &QtCanBackendInstance();
    } else {
#if defined(__linux__)
        inner = new RoutedCanBackend(SocketCanBackendInstance(), QtCanBackendInstance());
#else
        inner = &QtCanBackendInstance();
#endif
    }
    return new StoredPinBackend(*inner);
}

}  // namespace

bool IsMissingVendorLibraryMessage(const char* category, std::string_view message) {
    return category != nullptr && std::string_view(category).starts_with("qt.canbus.plugins.") &&
           message.starts_with("Cannot load library");
}

ChannelBackend& ProgramCanBackend() {
    static ChannelBackend* const chosen = Choose();  // never destroyed: threads may still call in at exit
    return *chosen;
}
