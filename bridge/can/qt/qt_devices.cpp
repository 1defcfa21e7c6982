#include "can/qt/qt_devices.h"

#include <QCanBus>
#include <QCanBusDeviceInfo>
#include <QTimer>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "can/can_frame.h"
#include "can/channel_registry.h"
#include "can/device_id.h"
#include "can/qt/plugin_devices.h"
#include "can/qt/qt_channel_device.h"
#include "can/qtio/qt_io_thread.h"
#include "can/send_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kOpenTimeout = 2000ms;     // a device that is not up by then is not opened
constexpr auto kCallerPatience = 2500ms;  // the caller's own bound, should the I/O thread be stuck
constexpr auto kShutdownWait = 2000ms;
// Qt's own virtual bus plug-in buffers without bound: the virtual bus is
// the backend of its own (can/virtualbus/), and this one never opens it.
constexpr const char* kQtVirtualBusPlugin = "virtualcan";

using Channel = QtChannelDevice;
using OpenWait = IoOpen<Channel>;

std::string KeyOf(const CanDeviceId& pin) { return pin.plugin + ":" + pin.interface; }

class QtDeviceFactory;
QtDeviceFactory& Instance();

// The callers' side: the hand-shake of an open with the I/O thread, the
// channels' calls from the callers' threads, and the shutdown. What each
// channel does on the I/O thread is QtChannelDevice's.
class QtDeviceFactory final : public DeviceFactory {
public:
    void Start() override { EnsureRunning(); }

    // Every plugin Qt SerialBus may have but its virtual bus: a registry
    // asks this factory last.
    bool Serves(std::string_view plugin) const override { return plugin != kQtVirtualBusPlugin; }

    std::vector<CanDeviceId> Adapters() override {
        if (!EnsureRunning()) return {};
        return io_.Run([this] { return RealInterfaces(); }).value_or(std::vector<CanDeviceId>{});
    }

    OpenedDevice Open(const CanDeviceId& device) override;

    canStatus SetBitRate(Channel& ch, std::uint32_t bitsPerSecond) {
        if (!io_.Running()) return canERR_NOCHANNELS;
        ch.bitRate.store(bitsPerSecond);
        // Kept for every later reconnect; applied now if the device is there.
        Channel* c = &ch;
        const std::optional<canStatus> applied = io_.Run([c] { return c->ApplyBitRate(); });
        return applied.value_or(canERR_TIMEOUT);
    }

    canStatus Write(Channel& ch, const CanFrame& frame) {
        if (const canStatus check = CheckOutgoing(frame); check != canOK) return check;
        // A channel not yet on bus takes no part in traffic.
        if (!ch.busOn.load()) return canERR_NOTINITIALIZED;
        if (!ch.up.load() || !io_.Running()) return canERR_NOCHANNELS;
        Channel* c = &ch;
        switch (ch.tx.Push(frame)) {
        case SendQueue::PushResult::kFull:
            return canERR_TXBUFOFL;
        case SendQueue::PushResult::kQueuedFirst:
            ch.accepted.fetch_add(1);
            io_.Post([c] { c->Drain(); });
            return canOK;
        case SendQueue::PushResult::kQueued:
            ch.accepted.fetch_add(1);
            return canOK;
        }
        return canOK;
    }

    SendCounters FinishSending(Channel& ch, std::chrono::milliseconds timeout) {
        // Patience runs from the last frame that went out (or failed): a
        // slow reader at the other end may take long, but not forever.
        Channel* c = &ch;
        std::uint64_t progress = ch.written.load() + ch.sendFailures.load();
        for (Clock::time_point giveUp = Clock::now() + timeout; Clock::now() < giveUp;) {
            const std::optional<bool> done = io_.Run([c] { return c->Flushed(); });
            if (!done || *done) break;
            if (const std::uint64_t now = ch.written.load() + ch.sendFailures.load(); now != progress) {
                progress = now;
                giveUp = Clock::now() + timeout;
            }
            std::this_thread::sleep_for(2ms);
        }
        SendCounters counters;
        counters.failed = ch.sendFailures.load();
        counters.written = ch.written.load();
        counters.accepted = ch.accepted.load();
        return counters;
    }

    // A channel its registry let go of: it goes on the I/O thread.
    void Close(const std::shared_ptr<Channel>& ch) {
        {
            std::lock_guard lock(mutex_);
            std::erase(published_, ch);
        }
        if (io_.Running()) io_.Post([ch] { Retire(ch); });
    }

    // Called from the QCoreApplication's destructor: the devices go down on
    // their own thread, before the plugins' statics are destroyed at exit.
    static void ShutdownAtAppExit() { Instance().Shutdown(); }

    friend class QtDevice;

private:
    bool EnsureRunning() {
        return io_.Start(&QtDeviceFactory::ShutdownAtAppExit, [this] {
            linkWatch_ = new QTimer(io_.Context());
            linkWatch_->setInterval(QtChannelDevice::kRetryIntervalMs);
            QObject::connect(linkWatch_, &QTimer::timeout, io_.Context(), [this] { WatchLinks(); });
            linkWatch_->start();
        });
    }

    void Publish(const std::shared_ptr<Channel>& ch) {
        std::lock_guard lock(mutex_);
        published_.push_back(ch);
    }

    std::vector<std::shared_ptr<Channel>> Published() {
        std::lock_guard lock(mutex_);
        return published_;
    }

    // --- I/O thread from here on ---

    // Channel numbers go to adapters only. Virtual buses (Qt's own, a
    // kernel's vcan or vxcan) are reached by pinning them: a replay bus that
    // happens to be set up must never stand in for a missing adapter, nor
    // move the adapters' numbers. Nor is a placeholder its plug-in lists
    // but cannot make (plugin_devices.h).
    std::vector<CanDeviceId> RealInterfaces() const {
        std::vector<CanDeviceId> found;
        QCanBus* bus = QCanBus::instance();
        for (const QString& plugin : bus->plugins()) {
            if (plugin == QLatin1String(kQtVirtualBusPlugin)) continue;
            for (const QCanBusDeviceInfo& info : UsableDevices(plugin)) {
                if (info.isVirtual()) continue;
                found.push_back({plugin.toStdString(), info.name().toStdString()});
            }
        }
        return found;
    }

    // The I/O thread's half of an open: the device is opened, and the
    // caller hears of it once it is up, has failed, or kOpenTimeout passed.
    void StartOpen(const std::shared_ptr<OpenWait>& wait, const CanDeviceId& pin) {
        auto ch = std::make_shared<Channel>(pin, io_);
        // Exactly one of the three ends takes the wait: up, failed, timed out.
        auto pending = std::make_shared<std::shared_ptr<OpenWait>>(wait);
        const canStatus status = ch->Open([this, ch, pending] {
            if (std::shared_ptr<OpenWait> w = std::exchange(*pending, nullptr)) CompleteOpen(*w, ch);
        });
        if (status != canOK) {
            FailOpen(pending, ch, status);
            return;
        }
        if (*pending) QTimer::singleShot(kOpenTimeout, io_.Context(), [this, ch, pending] {
            FailOpen(pending, ch, canERR_TIMEOUT);
        });
    }

    // The channel is watched from before its caller hears of it, so that
    // its caller's Close always finds it.
    void CompleteOpen(OpenWait& wait, const std::shared_ptr<Channel>& ch) {
        Publish(ch);
        if (!wait.Finish(canOK, ch)) {
            {
                std::lock_guard lock(mutex_);
                std::erase(published_, ch);
            }
            Retire(ch);
            return;
        }
        ch->KeepOpen();
    }

    void FailOpen(const std::shared_ptr<std::shared_ptr<OpenWait>>& pending, const std::shared_ptr<Channel>& ch,
                  canStatus status) {
        std::shared_ptr<OpenWait> wait = std::exchange(*pending, nullptr);
        if (!wait) return;  // already opened, or already failed
        wait->Finish(status, nullptr, ch->OpenFailure(status));
        Retire(ch);
    }

    static void Retire(const std::shared_ptr<Channel>& ch) { ch->Retire(); }

    void WatchLinks() {
        for (const std::shared_ptr<Channel>& ch : Published()) ch->WatchLink();
    }

    void Shutdown() {
        if (!io_.Stop()) return;  // from here on canWrite refuses new frames
        const auto deadline = Clock::now() + kShutdownWait / 2;
        // Reception ends; what canWrite has accepted goes out first. Then
        // each device is asked to disconnect.
        io_.Run([this] {
            if (linkWatch_) linkWatch_->stop();
            for (const std::shared_ptr<Channel>& ch : Published()) ch->StopReceiving();
            return true;
        });
        io_.WaitUntil(deadline, [this] {
            for (const std::shared_ptr<Channel>& ch : Published())
                if (!ch->Flushed()) return false;
            return true;
        });
        io_.Run([this] {
            for (const std::shared_ptr<Channel>& ch : Published()) ch->Disconnect();
            return true;
        });
        io_.WaitUntil(deadline, [this] {
            for (const std::shared_ptr<Channel>& ch : Published())
                if (!ch->Disconnected()) return false;
            return true;
        });
        io_.Run([this] {
            for (const std::shared_ptr<Channel>& ch : Published()) ch->Close();
            return true;
        });
        io_.Quit(std::chrono::duration_cast<std::chrono::milliseconds>(kShutdownWait));
    }

    QtIoThread io_{"velmar.can.io"};
    QTimer* linkWatch_ = nullptr;  // lives on the I/O thread
    std::mutex mutex_;  // guards published_
    std::vector<std::shared_ptr<Channel>> published_;  // the open channels
};

// One open channel as its registry holds it.
class QtDevice final : public ChannelDevice {
public:
    QtDevice(QtDeviceFactory& factory, std::shared_ptr<Channel> channel)
        : factory_(factory), ch_(std::move(channel)) {}
    ~QtDevice() override { factory_.Close(ch_); }

    const CanDeviceId& Id() const override { return ch_->Pin(); }
    canStatus SetBitRate(std::uint32_t bitsPerSecond) override { return factory_.SetBitRate(*ch_, bitsPerSecond); }
    canStatus BusOn() override {
        ch_->busOn.store(true);
        return canOK;
    }
    canStatus Read(ReceivedFrame& out, std::uint32_t timeoutMs) override {
        return ch_->ReadWait(out, std::chrono::milliseconds(timeoutMs)) ? canOK : canERR_NOMSG;
    }
    canStatus Write(const CanFrame& frame) override { return factory_.Write(*ch_, frame); }
    ReceiveCounters Counters() const override { return ch_->rx.Counters(); }
    bool IsUp() const override { return ch_->up.load(); }
    SendCounters FinishSending(std::chrono::milliseconds timeout) override {
        return factory_.FinishSending(*ch_, timeout);
    }

private:
    QtDeviceFactory& factory_;
    const std::shared_ptr<Channel> ch_;
};

OpenedDevice QtDeviceFactory::Open(const CanDeviceId& device) {
    if (!EnsureRunning()) return OpenedDevice::Failed(canERR_NOTINITIALIZED);
    auto wait = std::make_shared<OpenWait>();
    io_.Post([this, wait, device] { StartOpen(wait, device); });
    if (!wait->Await(kCallerPatience))
        return OpenedDevice::Failed(canERR_TIMEOUT, KeyOf(device) + ": no answer from the CAN I/O thread in time");
    if (wait->status != canOK) return OpenedDevice::Failed(wait->status, std::move(wait->why));
    OpenedDevice out;
    out.status = canOK;
    out.channel = std::make_unique<QtDevice>(*this, wait->channel);
    return out;
}

QtDeviceFactory& Instance() {
    static QtDeviceFactory* const instance = new QtDeviceFactory;  // never destroyed: threads may still call in at exit
    return *instance;
}

}  // namespace

DeviceFactory& QtDevices() { return Instance(); }

ChannelRegistry& QtCanBackendInstance() {
    static ChannelRegistry* const registry = new ChannelRegistry({&Instance()});  // never destroyed, as its factory
    return *registry;
}
