#include "can/qt/qt_can_backend.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QVariant>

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

#include "can/qt/device_id.h"
#include "can/qt/frame_convert.h"
#include "can/qt/kernel_link.h"
#include "can/qt/send_queue.h"
#include "can/qt/virtual_bus_device.h"
#include "can/qt/virtual_bus_server.h"

namespace {

Q_LOGGING_CATEGORY(lcCan, "velmar.can", QtWarningMsg)

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kOpenTimeout = 2000ms;         // a device that is not up by then is not opened
constexpr auto kCallerPatience = 2500ms;      // the caller's own bound, should the I/O thread be stuck
constexpr auto kConnectPatience = 1000ms;     // a reconnect still connecting after this starts over
constexpr int kRetryIntervalMs = 250;
constexpr auto kShutdownWait = 2000ms;
constexpr auto kSendPatience = 1000ms;        // a frame the device keeps refusing this long is not sent
constexpr std::size_t kFramesPerTurn = 1024;  // written in one go before the I/O thread sees to the rest
constexpr int kDeviceSendSlack = 64;          // frames a device may hold in its own send queue
constexpr std::int64_t kStampTrustUs = 60'000'000;  // a device's time stamp further off than this is not taken
constexpr std::size_t kMaxHandles = 64;
constexpr const char* kVirtualBusPlugin = "virtualcan";
constexpr const char* kSocketCanPlugin = "socketcan";

std::string KeyOf(const CanDeviceId& pin) { return pin.plugin + ":" + pin.interface; }

struct OpenWait;

// One open (or opening) channel. The atomics and the queues are shared with
// the callers' threads; everything under "I/O thread only" is touched by
// the I/O thread alone.
struct Channel {
    CanDeviceId pin;
    bool exclusive = false;
    ReceiveQueue rx;
    SendQueue tx;
    std::atomic<bool> up{false};
    std::atomic<bool> busOn{false};
    std::atomic<std::uint32_t> bitRate{0};  // bit/s asked for; 0 = the device's own
    std::atomic<bool> keepEvery{false};          // a full receive queue holds the device back
    std::atomic<std::uint64_t> accepted{0};      // by canWrite
    std::atomic<std::uint64_t> written{0};       // handed to the device
    std::atomic<std::uint64_t> sendFailures{0};  // accepted, never handed to the device

    // I/O thread only.
    QCanBusDevice* device = nullptr;
    VirtualBusDevice* virtualBus = nullptr;  // the same device, when it is one of ours
    QTimer* retry = nullptr;
    std::optional<unsigned> linkIndex;  // SocketCAN: the kernel interface the device is bound to
    bool reopening = false;             // lost and not back yet: its failed attempts are not reported again
    Clock::time_point attemptStarted;
    std::vector<CanFrame> draining;  // taken from tx, written up to drainPos
    std::size_t drainPos = 0;
    bool drainAgainPosted = false;
    bool receptionHeld = false;
    std::vector<ReceivedFrame> burst;  // a turn's frames on their way into rx
    std::optional<Clock::time_point> refusedSince;  // the device refuses the frame at drainPos since then
    std::shared_ptr<OpenWait> pendingOpen;
};

// The rendezvous of one canOpenChannel call with the I/O thread. Exactly
// one of the two sides decides the outcome, under the mutex: the I/O thread
// by finishing it, or the caller by giving up.
struct OpenWait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    canStatus status = canERR_TIMEOUT;
    std::shared_ptr<Channel> channel;
};

class QtCanBackend;
QtCanBackend& Instance();

class QtCanBackend final : public ChannelBackend {
public:
    QtCanBackend() : epoch_(Clock::now()) {}

    void InitializeLibrary() override { EnsureRunning(); }

    canHandle OpenChannel(int channel, int flags) override {
        if (channel < 0) return canERR_NOTFOUND;
        // The variable is read on the caller's thread, where the program sets it.
        std::optional<std::string> pinned;
        if (channel == 0) {
            if (const char* text = std::getenv(kCanDeviceVariable); text != nullptr && *text != '\0')
                pinned = std::string(text);
        }
        return Open(channel, flags, pinned);
    }

    canHandle OpenDevice(const CanDeviceId& device, int flags) override { return Open(0, flags, KeyOf(device)); }

    std::vector<CanDeviceId> Adapters() override {
        if (!EnsureRunning()) return {};
        return RunOnIo([this] { return RealInterfaces(); }).value_or(std::vector<CanDeviceId>{});
    }

    canHandle Open(int channel, int flags, const std::optional<std::string>& pinned) {
        if (!EnsureRunning()) return canERR_NOTINITIALIZED;
        auto wait = std::make_shared<OpenWait>();
        const bool exclusive = (flags & canOPEN_EXCLUSIVE) != 0;
        Post([this, wait, channel, exclusive, pinned] { StartOpen(wait, channel, exclusive, pinned); });

        std::unique_lock lock(wait->mutex);
        if (!wait->done.wait_for(lock, kCallerPatience, [&] { return wait->finished; })) {
            wait->abandoned = true;
            return canERR_TIMEOUT;
        }
        if (wait->status != canOK) return wait->status;
        const canHandle handle = Publish(wait->channel);
        if (handle < 0) {
            std::shared_ptr<Channel> ch = wait->channel;
            Post([this, ch] { Retire(ch); });
        }
        return handle;
    }

    canStatus SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) override {
        Channel* ch = Lookup(handle);
        if (ch == nullptr) return canERR_INVHANDLE;
        if (!running_.load()) return canERR_NOCHANNELS;
        ch->bitRate.store(bitsPerSecond);
        // Kept for every later reconnect; applied now if the device is there.
        const std::optional<canStatus> applied = RunOnIo([this, ch] { return ApplyBitRate(*ch); });
        return applied.value_or(canERR_TIMEOUT);
    }

    canStatus BusOn(canHandle handle) override {
        Channel* ch = Lookup(handle);
        if (ch == nullptr) return canERR_INVHANDLE;
        ch->busOn.store(true);
        return canOK;
    }

    canStatus ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) override {
        Channel* ch = Lookup(handle);
        if (ch == nullptr) return canERR_INVHANDLE;
        return ch->rx.PopWait(out, std::chrono::milliseconds(timeoutMs)) ? canOK : canERR_NOMSG;
    }

    canStatus Write(canHandle handle, const CanFrame& frame) override {
        Channel* ch = Lookup(handle);
        if (ch == nullptr) return canERR_INVHANDLE;
        if (const canStatus check = CheckOutgoing(frame); check != canOK) return check;
        // A channel not yet on bus takes no part in traffic.
        if (!ch->busOn.load()) return canERR_NOTINITIALIZED;
        if (!ch->up.load() || !running_.load()) return canERR_NOCHANNELS;
        switch (ch->tx.Push(frame)) {
        case SendQueue::PushResult::kFull:
            return canERR_TXBUFOFL;
        case SendQueue::PushResult::kQueuedFirst:
            ch->accepted.fetch_add(1);
            Post([this, ch] { Drain(*ch); });
            return canOK;
        case SendQueue::PushResult::kQueued:
            ch->accepted.fetch_add(1);
            return canOK;
        }
        return canOK;
    }

    std::string Describe(canHandle handle) override {
        Channel* ch = Lookup(handle);
        return ch ? ch->pin.plugin + " " + ch->pin.interface : std::string();
    }

    std::string BusName(canHandle handle) override {
        Channel* ch = Lookup(handle);
        if (ch == nullptr) return std::string();
        if (ch->pin.plugin != kVirtualBusPlugin) return ch->pin.interface;
        return VirtualBusDevice::BusName(QString::fromStdString(ch->pin.interface)).toStdString();
    }

    ReceiveCounters Counters(canHandle handle) override {
        Channel* ch = Lookup(handle);
        return ch ? ch->rx.Counters() : ReceiveCounters{};
    }

    bool IsUp(canHandle handle) override {
        Channel* ch = Lookup(handle);
        return ch != nullptr && ch->up.load();
    }

    void KeepEveryFrame(canHandle handle) override {
        if (Channel* ch = Lookup(handle)) ch->keepEvery.store(true);
    }

    canStatus ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) override {
        Channel* ch = Lookup(handle);
        if (ch == nullptr) return canERR_INVHANDLE;
        return ch->rx.PopWait(out, std::chrono::milliseconds(timeoutMs)) ? canOK : canERR_NOMSG;
    }

    SendCounters FinishSending(canHandle handle, std::chrono::milliseconds timeout) override {
        Channel* ch = Lookup(handle);
        if (ch == nullptr) return {};
        WaitOnIo(Clock::now() + timeout, [this, ch] { return Flushed(*ch); });
        SendCounters c;
        c.failed = ch->sendFailures.load();
        c.written = ch->written.load();
        c.accepted = ch->accepted.load();
        return c;
    }

    // Called from the QCoreApplication's destructor: the devices (and a
    // virtual bus this process serves) go down on their own thread, before
    // the plugins' statics are destroyed at exit.
    static void ShutdownAtAppExit() { Instance().Shutdown(); }

private:
    bool EnsureRunning() {
        std::call_once(started_, [this] {
            thread_ = new QThread;
            thread_->setObjectName(QStringLiteral("velmar.can.io"));
            context_ = new QObject;
            context_->moveToThread(thread_);
            linkWatch_ = new QTimer;
            linkWatch_->setInterval(kRetryIntervalMs);
            linkWatch_->moveToThread(thread_);
            QObject::connect(linkWatch_, &QTimer::timeout, context_, [this] { WatchLinks(); });
            QObject::connect(thread_, &QThread::started, linkWatch_, qOverload<>(&QTimer::start));
            thread_->start();
            running_.store(true);
            qAddPostRoutine(&QtCanBackend::ShutdownAtAppExit);
        });
        return running_.load();
    }

    template <class F>
    void Post(F&& fn) {
        QMetaObject::invokeMethod(context_, std::forward<F>(fn), Qt::QueuedConnection);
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

    Channel* Lookup(canHandle handle) const {
        if (handle < 0 || static_cast<std::size_t>(handle) >= kMaxHandles) return nullptr;
        return handles_[static_cast<std::size_t>(handle)].load(std::memory_order_acquire);
    }

    canHandle Publish(const std::shared_ptr<Channel>& ch) {
        std::lock_guard lock(mutex_);
        if (published_.size() >= kMaxHandles) return canERR_NOCHANNELS;
        published_.push_back(ch);  // kept for the life of the process, as handles are never closed
        const std::size_t handle = published_.size() - 1;
        handles_[handle].store(ch.get(), std::memory_order_release);
        return static_cast<canHandle>(handle);
    }

    // --- I/O thread from here on ---

    // Channel numbers go to adapters only. Virtual buses (Qt's own, a
    // kernel's vcan or vxcan) are reached by pinning them: a replay bus that
    // happens to be set up must never stand in for a missing adapter, nor
    // move the adapters' numbers.
    std::vector<CanDeviceId> RealInterfaces() const {
        std::vector<CanDeviceId> found;
        QCanBus* bus = QCanBus::instance();
        for (const QString& plugin : bus->plugins()) {
            if (plugin == QLatin1String(kVirtualBusPlugin)) continue;
            QString error;
            for (const QCanBusDeviceInfo& info : bus->availableDevices(plugin, &error)) {
                if (info.isVirtual()) continue;
                found.push_back({plugin.toStdString(), info.name().toStdString()});
            }
        }
        return found;
    }

    std::optional<CanDeviceId> Resolve(int channel, const std::optional<std::string>& pinned) const {
        if (pinned) {
            std::optional<CanDeviceId> pin = ParseCanDeviceId(*pinned);
            if (!pin)
                qCWarning(lcCan, "%s='%s' is not <plugin>:<interface>", kCanDeviceVariable, pinned->c_str());
            return pin;
        }
        const std::vector<CanDeviceId> all = RealInterfaces();
        if (static_cast<std::size_t>(channel) >= all.size()) return std::nullopt;
        return all[static_cast<std::size_t>(channel)];
    }

    bool Reserve(const CanDeviceId& pin, bool exclusive) {
        std::lock_guard lock(mutex_);
        Use& use = inUse_[KeyOf(pin)];
        if (use.count > 0 && (exclusive || use.exclusive)) return false;
        ++use.count;
        use.exclusive = use.exclusive || exclusive;
        return true;
    }

    void Release(const CanDeviceId& pin) {
        std::lock_guard lock(mutex_);
        auto it = inUse_.find(KeyOf(pin));
        if (it == inUse_.end()) return;
        if (--it->second.count == 0) inUse_.erase(it);
    }

    static bool Finish(OpenWait& wait, canStatus status, std::shared_ptr<Channel> ch) {
        {
            std::lock_guard lock(wait.mutex);
            if (wait.abandoned) return false;
            wait.finished = true;
            wait.status = status;
            wait.channel = std::move(ch);
        }
        wait.done.notify_all();
        return true;
    }

    void StartOpen(const std::shared_ptr<OpenWait>& wait, int channel, bool exclusive,
                   const std::optional<std::string>& pinned) {
        const std::optional<CanDeviceId> pin = Resolve(channel, pinned);
        if (!pin) {
            Finish(*wait, canERR_NOTFOUND, nullptr);
            return;
        }
        if (!Reserve(*pin, exclusive)) {
            Finish(*wait, canERR_NOCHANNELS, nullptr);
            return;
        }
        auto ch = std::make_shared<Channel>();
        ch->pin = *pin;
        ch->exclusive = exclusive;
        ch->pendingOpen = wait;
        const canStatus status = Connect(ch);
        if (status != canOK) {
            FailOpen(ch, status);
            return;
        }
        if (ch->up.load()) {
            CompleteOpen(ch);
            return;
        }
        QTimer::singleShot(kOpenTimeout, context_, [this, ch] { FailOpen(ch, canERR_TIMEOUT); });
    }

    void CompleteOpen(const std::shared_ptr<Channel>& ch) {
        std::shared_ptr<OpenWait> wait = std::move(ch->pendingOpen);
        if (!wait) return;
        if (!Finish(*wait, canOK, ch)) {
            Retire(ch);
            return;
        }
        ch->retry = new QTimer(context_);
        ch->retry->setInterval(kRetryIntervalMs);
        QObject::connect(ch->retry, &QTimer::timeout, context_, [this, ch] { RetryTick(ch); });
    }

    void FailOpen(const std::shared_ptr<Channel>& ch, canStatus status) {
        std::shared_ptr<OpenWait> wait = std::move(ch->pendingOpen);
        if (!wait) return;  // already opened, or already failed
        Finish(*wait, status, nullptr);
        Retire(ch);
    }

    void Retire(const std::shared_ptr<Channel>& ch) {
        DropDevice(*ch);
        if (ch->retry) {
            ch->retry->deleteLater();
            ch->retry = nullptr;
        }
        Release(ch->pin);
    }

    // Creates the device and starts connecting it. canOK means connected or
    // on its way (a virtual bus connects through a TCP socket).
    canStatus Connect(const std::shared_ptr<Channel>& ch) {
        QString error;
        QCanBusDevice* device = nullptr;
        VirtualBusDevice* virtualBus = nullptr;
        if (ch->pin.plugin == kVirtualBusPlugin) {
            // Qt's own plug-in buffers without bound; ours speaks the same lines.
            if (server_ == nullptr) server_ = new VirtualBusServer(context_);
            device = virtualBus = new VirtualBusDevice(QString::fromStdString(ch->pin.interface), server_);
        } else {
            device = QCanBus::instance()->createDevice(QString::fromStdString(ch->pin.plugin),
                                                       QString::fromStdString(ch->pin.interface), &error);
        }
        if (device == nullptr) {
            if (!ch->reopening) qCWarning(lcCan, "%s: %s", KeyOf(ch->pin).c_str(), qPrintable(error));
            return canERR_NOTFOUND;
        }
        if (device->error() != QCanBusDevice::NoError) {
            if (!ch->reopening) qCWarning(lcCan, "%s: %s", KeyOf(ch->pin).c_str(), qPrintable(device->errorString()));
            delete device;
            return canERR_NOTFOUND;
        }
        device->setParent(context_);
        if (const std::uint32_t bitRate = ch->bitRate.load(); bitRate != 0)
            device->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(bitRate));
        ch->device = device;
        ch->virtualBus = virtualBus;
        ch->attemptStarted = Clock::now();
        Channel* raw = ch.get();
        if (virtualBus) virtualBus->OnRoom([this, raw] { Drain(*raw); });
        QObject::connect(device, &QCanBusDevice::framesReceived, context_, [this, raw] { Receive(*raw); });
        QObject::connect(device, &QCanBusDevice::stateChanged, context_,
                         [this, ch](QCanBusDevice::CanBusDeviceState state) { OnState(ch, state); });
        QObject::connect(device, &QCanBusDevice::errorOccurred, context_,
                         [this, ch](QCanBusDevice::CanBusError e) { OnError(ch, e); });
        if (!device->connectDevice()) {
            if (!ch->reopening) qCWarning(lcCan, "%s: %s", KeyOf(ch->pin).c_str(), qPrintable(device->errorString()));
            DropDevice(*ch);
            return canERR_NOCHANNELS;
        }
        if (device->state() == QCanBusDevice::ConnectedState) {
            ch->up.store(true);
            ch->reopening = false;
        }
        ch->linkIndex.reset();
        if (ch->pin.plugin == kSocketCanPlugin) ch->linkIndex = KernelLinkIndex(ch->pin.interface);
        return canOK;
    }

    // A SocketCAN channel whose interface is gone, or was replaced by a new
    // one of the same name, is lost like an unplugged adapter.
    void WatchLinks() {
        std::vector<std::shared_ptr<Channel>> channels;
        {
            std::lock_guard lock(mutex_);
            channels = published_;
        }
        for (const std::shared_ptr<Channel>& ch : channels) {
            if (!ch->linkIndex || !ch->up.load() || !running_.load()) continue;
            if (KernelLinkIndex(ch->pin.interface) != ch->linkIndex) Lost(ch, "went away");
        }
    }

    void DropDevice(Channel& ch) {
        ch.up.store(false);
        if (ch.device == nullptr) return;
        QObject::disconnect(ch.device, nullptr, context_, nullptr);
        if (ch.virtualBus) ch.virtualBus->OnRoom(nullptr);
        // Deleted later: this may run inside one of the device's own signals.
        ch.device->deleteLater();
        ch.device = nullptr;
        ch.virtualBus = nullptr;
        ch.receptionHeld = false;
    }

    void OnState(const std::shared_ptr<Channel>& ch, QCanBusDevice::CanBusDeviceState state) {
        if (state == QCanBusDevice::ConnectedState) {
            ch->up.store(true);
            ch->reopening = false;
            if (ch->pendingOpen) CompleteOpen(ch);
            else qCInfo(lcCan, "%s is back", KeyOf(ch->pin).c_str());
            return;
        }
        if (state != QCanBusDevice::UnconnectedState || !ch->up.load()) return;
        if (!running_.load()) {
            ch->up.store(false);  // closed on the way out; nothing to reopen
            return;
        }
        Lost(ch, "disconnected");
    }

    void OnError(const std::shared_ptr<Channel>& ch, QCanBusDevice::CanBusError error) {
        // A read or connection error on a device that was up means it is
        // gone (unplugged, interface removed). Write errors are counted per
        // frame; a full controller queue is not a lost device.
        const bool fatal = error == QCanBusDevice::ReadError || error == QCanBusDevice::ConnectionError;
        if (fatal && ch->up.load() && running_.load()) Lost(ch, "failed");
    }

    void Lost(const std::shared_ptr<Channel>& ch, const char* how) {
        qCWarning(lcCan, "%s %s; reopening", KeyOf(ch->pin).c_str(), how);
        ch->reopening = true;
        DropDevice(*ch);
        Drain(*ch);  // what waited for the device is not sent
        if (ch->retry && !ch->retry->isActive()) ch->retry->start();
    }

    void RetryTick(const std::shared_ptr<Channel>& ch) {
        if (ch->up.load()) {
            ch->retry->stop();
            return;
        }
        if (ch->device != nullptr && ch->device->state() == QCanBusDevice::ConnectingState &&
            Clock::now() - ch->attemptStarted < kConnectPatience)
            return;
        DropDevice(*ch);
        Connect(ch);
        if (ch->up.load()) ch->retry->stop();
    }

    canStatus ApplyBitRate(Channel& ch) {
        const std::uint32_t bitRate = ch.bitRate.load();
        if (ch.device == nullptr) return canOK;  // applied when the device comes back
        bool refused = false;
        const QMetaObject::Connection watch = QObject::connect(
            ch.device, &QCanBusDevice::errorOccurred, context_,
            [&refused](QCanBusDevice::CanBusError e) { refused |= e == QCanBusDevice::ConfigurationError; });
        ch.device->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(bitRate));
        QObject::disconnect(watch);
        // Plugins that have no bit rate (the virtual bus) or may not set it
        // (SocketCAN without privileges) leave the channel as it runs.
        const bool taken = !refused && ch.device->configurationParameter(QCanBusDevice::BitRateKey).toUInt() == bitRate;
        return taken ? canOK : canERR_NOT_SUPPORTED;
    }

    // Frames go from the device to the receive queue as they come, all that
    // the device has at once as one burst (one wake of a waiting reader). A
    // device that is not connected (closing, lost) refuses to hand its
    // frames out; they go with it.
    void Receive(Channel& ch) {
        if (ch.device == nullptr || ch.device->state() != QCanBusDevice::ConnectedState) return;
        if (ch.keepEvery.load() && ch.virtualBus && !ch.receptionHeld &&
            ch.rx.Counters().queued >= ch.rx.Capacity() / 2) {
            ch.receptionHeld = true;
            ch.virtualBus->SetPaused(true);
            QTimer::singleShot(1ms, context_, [this, raw = &ch] { ReleaseReception(*raw); });
        }
        const QList<QCanBusFrame> frames = ch.device->readAllFrames();
        if (!ch.busOn.load()) return;
        const std::int64_t nowUs = RealTimeUs();
        const std::uint32_t nowMs = NowMs();
        ch.burst.clear();
        for (const QCanBusFrame& frame : frames) {
            // The device's own reception time (SocketCAN: the kernel's), so
            // that frames read late keep their spacing.
            const QCanBusFrame::TimeStamp t = frame.timeStamp();
            std::int64_t stampUs = t.seconds() * 1000000 + t.microSeconds();
            if (stampUs <= 0 || stampUs > nowUs || nowUs - stampUs > kStampTrustUs) stampUs = nowUs;
            const auto ageMs = static_cast<std::uint32_t>((nowUs - stampUs) / 1000);
            ReceivedFrame& r = ch.burst.emplace_back();
            r.timeMs = nowMs - ageMs;
            if (!ToCanFrame(frame, stampUs, r.frame)) ch.burst.pop_back();
        }
        ch.rx.PushBurst(ch.burst.data(), ch.burst.size());
    }

    // Reception held back for a reader that keeps every frame resumes once
    // its queue is down to a quarter.
    void ReleaseReception(Channel& ch) {
        if (!ch.receptionHeld) return;
        if (ch.virtualBus && ch.rx.Counters().queued >= ch.rx.Capacity() / 4) {
            QTimer::singleShot(1ms, context_, [this, raw = &ch] { ReleaseReception(*raw); });
            return;
        }
        ch.receptionHeld = false;
        if (ch.virtualBus) ch.virtualBus->SetPaused(false);
    }

    bool HasRoom(const Channel& ch) const {
        if (ch.virtualBus) return ch.virtualBus->HasRoom();
        return ch.device->framesToWrite() < kDeviceSendSlack;
    }

    void DrainSoon(Channel& ch, std::chrono::milliseconds after) {
        if (ch.drainAgainPosted) return;
        ch.drainAgainPosted = true;
        QTimer::singleShot(after, context_, [this, raw = &ch] {
            raw->drainAgainPosted = false;
            Drain(*raw);
        });
    }

    // Writes what canWrite accepted, as fast as the device takes it. A device
    // without room is left to catch up (ours says when; others are asked
    // again shortly); canWrite meanwhile fills the bounded send queue and
    // then refuses. A frame the device refuses is tried again for
    // kSendPatience before it counts as not sent.
    void Drain(Channel& ch) {
        for (std::size_t turn = 0;; ++turn) {
            if (ch.drainPos == ch.draining.size()) {
                ch.tx.TakeAll(ch.draining);
                ch.drainPos = 0;
                if (ch.draining.empty()) return;
            }
            if (ch.device == nullptr || !ch.up.load()) {
                ch.sendFailures.fetch_add(ch.draining.size() - ch.drainPos);
                ch.drainPos = ch.draining.size();
                ch.refusedSince.reset();
                continue;
            }
            if (turn == kFramesPerTurn) {
                DrainSoon(ch, 0ms);
                return;
            }
            if (!HasRoom(ch)) {
                if (ch.virtualBus == nullptr) DrainSoon(ch, 1ms);
                return;
            }
            if (ch.device->writeFrame(ToQCanBusFrame(ch.draining[ch.drainPos]))) {
                ++ch.drainPos;
                ch.written.fetch_add(1);
                ch.refusedSince.reset();
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (!ch.refusedSince) ch.refusedSince = now;
            if (now - *ch.refusedSince >= kSendPatience) {
                ++ch.drainPos;
                ch.sendFailures.fetch_add(1);
                ch.refusedSince.reset();
                continue;
            }
            DrainSoon(ch, 1ms);
            return;
        }
    }

    // Nothing of what canWrite accepted waits on this side of the device.
    bool Flushed(const Channel& ch) const {
        if (ch.drainPos != ch.draining.size() || ch.tx.Size() != 0) return false;
        if (ch.device == nullptr) return true;
        if (ch.virtualBus) return ch.virtualBus->Unsent() == 0;
        return ch.device->framesToWrite() == 0;
    }

    static std::int64_t RealTimeUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    std::uint32_t NowMs() const {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch_).count());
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

    void Shutdown() {
        if (!running_.exchange(false)) return;  // from here on canWrite refuses new frames
        const auto deadline = Clock::now() + kShutdownWait / 2;
        // Reception ends; what canWrite has accepted goes out first. Then
        // each device is asked to disconnect, which lets a socket send what
        // it still holds.
        RunOnIo([this] {
            linkWatch_->stop();
            std::lock_guard lock(mutex_);
            for (const std::shared_ptr<Channel>& ch : published_) {
                if (ch->retry) ch->retry->stop();
                if (ch->device) QObject::disconnect(ch->device, &QCanBusDevice::framesReceived, context_, nullptr);
                Drain(*ch);
            }
            return true;
        });
        WaitOnIo(deadline, [this] {
            std::lock_guard lock(mutex_);
            for (const std::shared_ptr<Channel>& ch : published_)
                if (!Flushed(*ch)) return false;
            return true;
        });
        RunOnIo([this] {
            std::lock_guard lock(mutex_);
            for (const std::shared_ptr<Channel>& ch : published_)
                if (ch->device && ch->device->state() != QCanBusDevice::UnconnectedState) ch->device->disconnectDevice();
            return true;
        });
        WaitOnIo(deadline, [this] {
            std::lock_guard lock(mutex_);
            for (const std::shared_ptr<Channel>& ch : published_)
                if (ch->device && ch->device->state() != QCanBusDevice::UnconnectedState) return false;
            return true;
        });
        RunOnIo([this] {
            std::lock_guard lock(mutex_);
            for (const std::shared_ptr<Channel>& ch : published_) {
                if (ch->device) {
                    QObject::disconnect(ch->device, nullptr, context_, nullptr);
                    delete ch->device;
                    ch->device = nullptr;
                    ch->virtualBus = nullptr;
                }
                ch->up.store(false);
            }
            delete server_;  // a bus this process serves ends here
            server_ = nullptr;
            return true;
        });
        thread_->quit();
        thread_->wait(QDeadlineTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kShutdownWait)));
    }

    struct Use {
        int count = 0;
        bool exclusive = false;
    };

    const Clock::time_point epoch_;
    std::once_flag started_;
    std::atomic<bool> running_{false};
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    QTimer* linkWatch_ = nullptr;  // lives on the I/O thread
    VirtualBusServer* server_ = nullptr;  // I/O thread only: the virtual bus this process serves
    std::mutex mutex_;  // guards published_ and inUse_
    std::vector<std::shared_ptr<Channel>> published_;
    std::map<std::string, Use> inUse_;
    std::array<std::atomic<Channel*>, kMaxHandles> handles_{};
};

QtCanBackend& Instance() {
    static QtCanBackend* const instance = new QtCanBackend;  // never destroyed: threads may still call in at exit
    return *instance;
}

}  // namespace

ChannelBackend& QtCanBackendInstance() { return Instance(); }
