#include "can/qt/qt_devices.h"

#include <QCanBus>
#include <QCanBusDeviceInfo>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "can/channel_registry.h"
#include "can/device_id.h"
#include "can/qt/frame_convert.h"
#include "can/qt/plugin_devices.h"
#include "can/qt/qt_channel_device.h"
#include "can/send_queue.h"
#include "can/virtualbus/virtual_bus_device.h"
#include "can/virtualbus/virtual_bus_server.h"

namespace {

Q_LOGGING_CATEGORY(lcCan, "velmar.can", QtWarningMsg)

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kOpenTimeout = 2000ms;     // a device that is not up by then is not opened
constexpr auto kCallerPatience = 2500ms;  // the caller's own bound, should the I/O thread be stuck
constexpr auto kShutdownWait = 2000ms;
constexpr const char* kVirtualBusPlugin = "virtualcan";

using Channel = QtChannelDevice;

std::string KeyOf(const CanDeviceId& pin) { return pin.plugin + ":" + pin.interface; }

// The rendezvous of one canOpenChannel call with the I/O thread. Exactly
// one of the two sides decides the outcome, under the mutex: the I/O thread
// by finishing it, or the caller by giving up.
struct OpenWait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    canStatus status = canERR_TIMEOUT;
    std::string why;
    std::shared_ptr<Channel> channel;
};

class QtDeviceFactory;
QtDeviceFactory& Instance();

// The callers' side: the hand-shake of an open with the I/O thread, the
// channels' calls from the callers' threads, and the shutdown. What each
// channel does on the I/O thread is QtChannelDevice's.
class QtDeviceFactory final : public DeviceFactory {
public:
    QtDeviceFactory() { io_.epoch = Clock::now(); io_.running = &running_; }

    void Start() override { EnsureRunning(); }

    // Every plugin Qt SerialBus may have: a registry asks this factory last.
    bool Serves(std::string_view) const override { return true; }

    std::vector<CanDeviceId> Adapters() override {
        if (!EnsureRunning()) return {};
        return RunOnIo([this] { return RealInterfaces(); }).value_or(std::vector<CanDeviceId>{});
    }

    OpenedDevice Open(const CanDeviceId& device) override;

    canStatus SetBitRate(Channel& ch, std::uint32_t bitsPerSecond) {
        if (!running_.load()) return canERR_NOCHANNELS;
        ch.bitRate.store(bitsPerSecond);
        // Kept for every later reconnect; applied now if the device is there.
        Channel* c = &ch;
        const std::optional<canStatus> applied = RunOnIo([c] { return c->ApplyBitRate(); });
        return applied.value_or(canERR_TIMEOUT);
    }

    canStatus Write(Channel& ch, const CanFrame& frame) {
        if (const canStatus check = CheckOutgoing(frame); check != canOK) return check;
        // A channel not yet on bus takes no part in traffic.
        if (!ch.busOn.load()) return canERR_NOTINITIALIZED;
        if (!ch.up.load() || !running_.load()) return canERR_NOCHANNELS;
        Channel* c = &ch;
        switch (ch.tx.Push(frame)) {
        case SendQueue::PushResult::kFull:
            return canERR_TXBUFOFL;
        case SendQueue::PushResult::kQueuedFirst:
            ch.accepted.fetch_add(1);
            Post([c] { c->Drain(); });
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
            const std::optional<bool> done = RunOnIo([c] { return c->Flushed(); });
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
        if (running_.load()) Post([this, ch] { Retire(ch); });
    }

    // Called from the QCoreApplication's destructor: the devices (and a
    // virtual bus this process serves) go down on their own thread, before
    // the plugins' statics are destroyed at exit.
    static void ShutdownAtAppExit() { Instance().Shutdown(); }

    friend class QtDevice;

private:
    bool EnsureRunning() {
        std::call_once(started_, [this] {
            thread_ = new QThread;
            thread_->setObjectName(QStringLiteral("velmar.can.io"));
            io_.context = new QObject;
            io_.context->moveToThread(thread_);
            linkWatch_ = new QTimer;
            linkWatch_->setInterval(QtChannelDevice::kRetryIntervalMs);
            linkWatch_->moveToThread(thread_);
            QObject::connect(linkWatch_, &QTimer::timeout, io_.context, [this] { WatchLinks(); });
            QObject::connect(thread_, &QThread::started, linkWatch_, qOverload<>(&QTimer::start));
            thread_->start();
            running_.store(true);
            qAddPostRoutine(&QtDeviceFactory::ShutdownAtAppExit);
        });
        return running_.load();
    }

    template <class F>
    void Post(F&& fn) {
        QMetaObject::invokeMethod(io_.context, std::forward<F>(fn), Qt::QueuedConnection);
    }

    // Runs `fn` on the I/O thread and waits for its result, at most a second.
    template <class F>
    auto RunOnIo(F fn) -> std::optional<decltype(fn())> {
        using R = decltype(fn());
        struct Call {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<R> result;
        };
        auto call = std::make_shared<Call>();
        Post([call, fn] {
            R r = fn();
            {
                std::lock_guard lock(call->mutex);
                call->result = r;
            }
            call->done.notify_all();
        });
        std::unique_lock lock(call->mutex);
        call->done.wait_for(lock, 1s, [&] { return call->result.has_value(); });
        return call->result;
    }

    // Polls `done` on the I/O thread until it holds or `until` passes.
    template <class F>
    void WaitOnIo(Clock::time_point until, F done) {
        while (Clock::now() < until) {
            const std::optional<bool> d = RunOnIo(done);
            if (!d || *d) return;
            std::this_thread::sleep_for(2ms);
        }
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
            if (plugin == QLatin1String(kVirtualBusPlugin)) continue;
            for (const QCanBusDeviceInfo& info : UsableDevices(plugin)) {
                if (info.isVirtual()) continue;
                found.push_back({plugin.toStdString(), info.name().toStdString()});
            }
        }
        return found;
    }

    static bool Finish(OpenWait& wait, canStatus status, std::shared_ptr<Channel> ch, std::string why = {}) {
        {
            std::lock_guard lock(wait.mutex);
            if (wait.abandoned) return false;
            wait.finished = true;
            wait.status = status;
            wait.why = std::move(why);
            wait.channel = std::move(ch);
        }
        wait.done.notify_all();
        return true;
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
        if (*pending) QTimer::singleShot(kOpenTimeout, io_.context, [this, ch, pending] {
            FailOpen(pending, ch, canERR_TIMEOUT);
        });
    }

    // The channel is watched from before its caller hears of it, so that
    // its caller's Close always finds it.
    void CompleteOpen(OpenWait& wait, const std::shared_ptr<Channel>& ch) {
        Publish(ch);
        if (!Finish(wait, canOK, ch)) {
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
        Finish(*wait, status, nullptr, ch->OpenFailure(status));
        Retire(ch);
    }

    static void Retire(const std::shared_ptr<Channel>& ch) { ch->Retire(); }

    void WatchLinks() {
        for (const std::shared_ptr<Channel>& ch : Published()) ch->WatchLink();
    }

    void Shutdown() {
        if (!running_.exchange(false)) return;  // from here on canWrite refuses new frames
        const auto deadline = Clock::now() + kShutdownWait / 2;
        // Reception ends; what canWrite has accepted goes out first. Then
        // each device is asked to disconnect, which lets a socket send what
        // it still holds.
        RunOnIo([this] {
            linkWatch_->stop();
            for (const std::shared_ptr<Channel>& ch : Published()) ch->StopReceiving();
            return true;
        });
        WaitOnIo(deadline, [this] {
            for (const std::shared_ptr<Channel>& ch : Published())
                if (!ch->Flushed()) return false;
            return true;
        });
        RunOnIo([this] {
            for (const std::shared_ptr<Channel>& ch : Published()) ch->Disconnect();
            return true;
        });
        WaitOnIo(deadline, [this] {
            for (const std::shared_ptr<Channel>& ch : Published())
                if (!ch->Disconnected()) return false;
            return true;
        });
        RunOnIo([this] {
            for (const std::shared_ptr<Channel>& ch : Published()) ch->Close();
            delete io_.server;  // a bus this process serves ends here
            io_.server = nullptr;
            return true;
        });
        thread_->quit();
        thread_->wait(QDeadlineTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kShutdownWait)));
    }

    std::once_flag started_;
    std::atomic<bool> running_{false};
    QThread* thread_ = nullptr;
    QtIoThread io_;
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
    std::string BusName() const override {
        if (ch_->Pin().plugin != kVirtualBusPlugin) return ch_->Pin().interface;
        return VirtualBusDevice::BusName(QString::fromStdString(ch_->Pin().interface)).toStdString();
    }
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
    void KeepEveryFrame() override { ch_->keepEvery.store(true); }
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
    Post([this, wait, device] { StartOpen(wait, device); });

    std::unique_lock lock(wait->mutex);
    if (!wait->done.wait_for(lock, kCallerPatience, [&] { return wait->finished; })) {
        wait->abandoned = true;
        return OpenedDevice::Failed(canERR_TIMEOUT, KeyOf(device) + ": no answer from the CAN I/O thread in time");
    }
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

ChannelBackend& QtCanBackendInstance() {
    static ChannelRegistry* const registry = new ChannelRegistry({&Instance()});  // never destroyed, as its factory
    return *registry;
}
