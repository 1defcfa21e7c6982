#include "can/program_can_backend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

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

// Channel 0 on the device the stored settings pin, unless VELMAR_CAN_DEVICE
// is set (the backends read that themselves); everything else as `inner` does.
class StoredPinBackend final : public ChannelBackend {
public:
    explicit StoredPinBackend(ChannelBackend& inner) : inner_(inner) {}

    void InitializeLibrary() override { inner_.InitializeLibrary(); }
    std::vector<CanDeviceId> Adapters() override { return inner_.Adapters(); }

    canHandle OpenChannel(int channel, int flags) override {
        if (channel == 0) {
            const char* variable = std::getenv(kCanDeviceVariable);
            const bool variableSet = variable != nullptr && *variable != '\0';
            if (!variableSet) {
                const CanChoiceRead stored = ReadCanChoice();
                if (!stored.error.empty()) return Fail(stored.error);
                if (!stored.choice.device.empty()) {
                    const std::optional<CanDeviceId> pin = ParseCanDeviceId(stored.choice.device);
                    if (!pin) return Fail("CAN device \"" + stored.choice.device + "\" is not <plugin>:<interface>");
                    Clear();
                    return inner_.OpenDevice(*pin, flags);
                }
            }
        }
        Clear();
        return inner_.OpenChannel(channel, flags);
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
        return canERR_PARAM;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        failure_.clear();
    }

    ChannelBackend& inner_;
    std::mutex mutex_;
    std::string failure_;  // why the last open of channel 0 failed here, before reaching `inner_`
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
