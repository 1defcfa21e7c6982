#include "can/qt/qt_can_backend.h"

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

#include "can/qt/device_id.h"
#include "can/qt/frame_convert.h"
#include "can/qt/plugin_devices.h"
#include "can/qt/qt_channel_device.h"
#include "can/qt/send_queue.h"
#include "can/qt/virtual_bus_device.h"
#include "can/qt/virtual_bus_server.h"

namespace {

Q_LOGGING_CATEGORY(lcCan, "velmar.can", QtWarningMsg)

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kOpenTimeout = 2000ms;     // a device that is not up by then is not opened
constexpr auto kCallerPatience = 2500ms;  // the caller's own bound, should the I/O thread be stuck
constexpr auto kShutdownWait = 2000ms;
constexpr std::size_t kMaxHandles = 64;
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
    std::shared_ptr<Channel> channel;
};

class QtCanBackend;
QtCanBackend& Instance();

// The callers' side: the handles, the hand-shake of an open with the I/O
// thread, and the shutdown. What each channel does on the I/O thread is
// QtChannelDevice's.
class QtCanBackend final : public ChannelBackend {
public:
    QtCanBackend() { io_.epoch = Clock::now(); io_.running = &running_; }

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

    // Why the last open failed, in words ("" when it did not, or nothing is known).
    std::string OpenFailureText() override {
        std::lock_guard lock(mutex_);
        return openFailure_;
    }

    canHandle Open(int channel, int flags, const std::optional<std::string>& pinned) {
        if (!EnsureRunning()) return canERR_NOTINITIALIZED;
        SetOpenFailure(std::string());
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
        const std::optional<canStatus> applied = RunOnIo([ch] { return ch->ApplyBitRate(); });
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
        ReceivedFrame r;
        if (!ch->ReadWait(r, std::chrono::milliseconds(timeoutMs))) return canERR_NOMSG;
        out = ToCanFrameEntry(r.frame, r.timeMs);
        return canOK;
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
            Post([ch] { ch->Drain(); });
            return canOK;
        case SendQueue::PushResult::kQueued:
            ch->accepted.fetch_add(1);
            return canOK;
        }
        return canOK;
    }

    std::string Describe(canHandle handle) override {
        Channel* ch = Lookup(handle);
        return ch ? ch->Pin().plugin + " " + ch->Pin().interface : std::string();
    }

    std::string BusName(canHandle handle) override {
        Channel* ch = Lookup(handle);
        if (ch == nullptr) return std::string();
        if (ch->Pin().plugin != kVirtualBusPlugin) return ch->Pin().interface;
        return VirtualBusDevice::BusName(QString::fromStdString(ch->Pin().interface)).toStdString();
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
        ReceivedFrame r;
        if (!ch->ReadWait(r, std::chrono::milliseconds(timeoutMs))) return canERR_NOMSG;
        out = r.frame;
        return canOK;
    }

    SendCounters FinishSending(canHandle handle, std::chrono::milliseconds timeout) override {
        Channel* ch = Lookup(handle);
        if (ch == nullptr) return {};
        // Patience runs from the last frame that went out (or failed): a
        // slow reader at the other end may take long, but not forever.
        std::uint64_t progress = ch->written.load() + ch->sendFailures.load();
        for (Clock::time_point giveUp = Clock::now() + timeout; Clock::now() < giveUp;) {
            const std::optional<bool> done = RunOnIo([ch] { return ch->Flushed(); });
            if (!done || *done) break;
            if (const std::uint64_t now = ch->written.load() + ch->sendFailures.load(); now != progress) {
                progress = now;
                giveUp = Clock::now() + timeout;
            }
            std::this_thread::sleep_for(2ms);
        }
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
            io_.context = new QObject;
            io_.context->moveToThread(thread_);
            linkWatch_ = new QTimer;
            linkWatch_->setInterval(QtChannelDevice::kRetryIntervalMs);
            linkWatch_->moveToThread(thread_);
            QObject::connect(linkWatch_, &QTimer::timeout, io_.context, [this] { WatchLinks(); });
            QObject::connect(thread_, &QThread::started, linkWatch_, qOverload<>(&QTimer::start));
            thread_->start();
            running_.store(true);
            qAddPostRoutine(&QtCanBackend::ShutdownAtAppExit);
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

    // The I/O thread's half of an open: the device is opened, and the
    // caller hears of it once it is up, has failed, or kOpenTimeout passed.
    void StartOpen(const std::shared_ptr<OpenWait>& wait, int channel, bool exclusive,
                   const std::optional<std::string>& pinned) {
        const std::optional<CanDeviceId> pin = Resolve(channel, pinned);
        if (!pin) {
            Finish(*wait, canERR_NOTFOUND, nullptr);
            return;
        }
        if (!Reserve(*pin, exclusive)) {
            SetOpenFailure(KeyOf(*pin) + ": already open here");
            Finish(*wait, canERR_NOCHANNELS, nullptr);
            return;
        }
        auto ch = std::make_shared<Channel>(*pin, io_);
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

    void CompleteOpen(OpenWait& wait, const std::shared_ptr<Channel>& ch) {
        if (!Finish(wait, canOK, ch)) {
            Retire(ch);
            return;
        }
        ch->KeepOpen();
    }

    void SetOpenFailure(std::string text) {
        std::lock_guard lock(mutex_);
        openFailure_ = std::move(text);
    }

    void FailOpen(const std::shared_ptr<std::shared_ptr<OpenWait>>& pending, const std::shared_ptr<Channel>& ch,
                  canStatus status) {
        std::shared_ptr<OpenWait> wait = std::exchange(*pending, nullptr);
        if (!wait) return;  // already opened, or already failed
        SetOpenFailure(ch->OpenFailure(status));  // before the caller hears of it
        Finish(*wait, status, nullptr);
        Retire(ch);
    }

    void Retire(const std::shared_ptr<Channel>& ch) {
        ch->Retire();
        Release(ch->Pin());
    }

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

    struct Use {
        int count = 0;
        bool exclusive = false;
    };

    std::once_flag started_;
    std::atomic<bool> running_{false};
    QThread* thread_ = nullptr;
    QtIoThread io_;
    QTimer* linkWatch_ = nullptr;  // lives on the I/O thread
    std::mutex mutex_;  // guards published_, inUse_ and openFailure_
    std::vector<std::shared_ptr<Channel>> published_;
    std::map<std::string, Use> inUse_;
    std::string openFailure_;  // why the last open failed
    std::array<std::atomic<Channel*>, kMaxHandles> handles_{};
};

QtCanBackend& Instance() {
    static QtCanBackend* const instance = new QtCanBackend;  // never destroyed: threads may still call in at exit
    return *instance;
}

}  // namespace

ChannelBackend& QtCanBackendInstance() { return Instance(); }
