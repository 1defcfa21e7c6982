#include "can/qtio/io_devices.h"

#include <QTimer>

#include <optional>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kOpenTimeout = 2000ms;     // a device that is not up by then is not opened
constexpr auto kCallerPatience = 2500ms;  // the caller's own bound, should the I/O thread be stuck
constexpr auto kShutdownWait = 2000ms;
// A change of a SocketCAN controller's rate, or putting it back, waits up
// to 2 s for its link to run again (bit_rate_netlink.h): the caller waits
// longer than that before it calls the change lost.
constexpr auto kControllerChangePatience = 3000ms;

// One open channel as its registry holds it.
class IoDevice final : public ChannelDevice {
public:
    IoDevice(IoDevices& factory, std::shared_ptr<IoChannel> channel) : factory_(factory), ch_(std::move(channel)) {}
    ~IoDevice() override { factory_.Close(ch_); }

    const CanDeviceId& Id() const override { return ch_->Pin(); }
    std::string BusName() const override { return ch_->BusName(); }
    canStatus SetBitRate(std::uint32_t bitsPerSecond) override { return factory_.SetBitRate(*ch_, bitsPerSecond); }
    canStatus SetDataBitRate(std::uint32_t bitsPerSecond) override {
        return factory_.SetDataBitRate(*ch_, bitsPerSecond);
    }
    std::vector<std::string> ControllerChanges() override { return factory_.ControllerChanges(*ch_); }
    canStatus PutBackController(std::string& found) override { return factory_.PutBackController(*ch_, found); }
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
    void KeepEveryFrame() override { ch_->KeepEveryFrame(); }
    bool CarriesFd() const override { return ch_->CarriesFd(); }
    SendCounters FinishSending(std::chrono::milliseconds timeout) override {
        return factory_.FinishSending(*ch_, timeout);
    }
    ChannelHealth Health() override { return factory_.Health(*ch_, ChannelDevice::Health()); }

private:
    // Held by reference: the factory must outlive every device it hands out, since the destructor
    // calls Close on it.
    IoDevices& factory_;
    const std::shared_ptr<IoChannel> ch_;
};

}  // namespace

bool IoDevices::EnsureRunning() {
    return io_.Start(atExit_, [this] { OnThreadStart(); });
}

OpenedDevice IoDevices::Open(const CanDeviceId& device) {
    if (!EnsureRunning()) return OpenedDevice::Failed(canERR_NOTINITIALIZED);
    // Shared with the posted call, because a caller that runs out of patience returns while the
    // thread may still be working on the open.
    auto wait = std::make_shared<OpenWait>();
    io_.Post([this, wait, device] { StartOpen(wait, device); });
    if (!wait->Await(kCallerPatience))
        return OpenedDevice::Failed(canERR_TIMEOUT, device.plugin + ":" + device.interface + ": no answer from " +
                                                        threadWords_ + " in time");
    if (wait->status != canOK) return OpenedDevice::Failed(wait->status, std::move(wait->why));
    OpenedDevice out;
    out.status = canOK;
    out.channel = std::make_unique<IoDevice>(*this, wait->channel);
    return out;
}

canStatus IoDevices::SetBitRate(IoChannel& ch, std::uint32_t bitsPerSecond) {
    if (!io_.Running()) return canERR_NOCHANNELS;
    ch.bitRate.store(bitsPerSecond);
    // Kept for every later reconnect; applied now if the device is there.
    IoChannel* c = &ch;
    const std::optional<canStatus> applied = io_.Run([c] { return c->ApplyBitRate(); }, kControllerChangePatience);
    return applied.value_or(canERR_TIMEOUT);
}

canStatus IoDevices::SetDataBitRate(IoChannel& ch, std::uint32_t bitsPerSecond) {
    if (bitsPerSecond == 0) return canERR_PARAM;
    if (!io_.Running()) return canERR_NOCHANNELS;
    ch.dataBitRate.store(bitsPerSecond);
    IoChannel* c = &ch;
    const std::optional<canStatus> applied = io_.Run([c] { return c->ApplyDataBitRate(); }, kControllerChangePatience);
    return applied.value_or(canERR_TIMEOUT);
}

std::vector<std::string> IoDevices::ControllerChanges(IoChannel& ch) {
    if (!io_.Running()) return {};
    IoChannel* c = &ch;
    return io_.Run([c] { return c->ControllerChanges(); }).value_or(std::vector<std::string>{});
}

canStatus IoDevices::PutBackController(IoChannel& ch, std::string& found) {
    found.clear();
    if (!io_.Running()) return canERR_NOCHANNELS;
    IoChannel* c = &ch;
    const auto putBack = io_.Run([c] {
        std::string was;
        const canStatus status = c->PutBackController(was);
        return std::make_pair(status, was);
    }, kControllerChangePatience);
    if (!putBack) return canERR_TIMEOUT;
    found = putBack->second;
    return putBack->first;
}

ChannelHealth IoDevices::Health(IoChannel& ch, ChannelHealth health) {
    health.state = ch.BusState();
    if (std::string warning = ch.Warning(); !warning.empty()) health.warning = std::move(warning);
    if (io_.Running() && !ch.busLookPosted.exchange(true))
        io_.Post([c = ch.shared_from_this()] {
            c->busLookPosted.store(false);
            c->LookAtBus();
        });
    return health;
}

canStatus IoDevices::Write(IoChannel& ch, const CanFrame& frame) {
    if (const canStatus check = CheckOutgoing(frame); check != canOK) return check;
    // A channel not yet on bus takes no part in traffic.
    if (!ch.busOn.load()) return canERR_NOTINITIALIZED;
    if (!ch.up.load() || !io_.Running()) return canERR_NOCHANNELS;
    IoChannel* c = &ch;
    // Only kQueuedFirst posts a drain; a kQueued frame relies on the one already asked for, which
    // spares the thread one event per frame. A frame refused by a full queue is not counted as
    // accepted.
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

SendCounters IoDevices::FinishSending(IoChannel& ch, std::chrono::milliseconds timeout) {
    // Patience runs from the last frame that went out (or failed): a slow
    // reader at the other end may take long, but not forever.
    IoChannel* c = &ch;
    std::uint64_t progress = ch.written.load() + ch.sendFailures.load();
    // With a timeout of 500 ms, a frame that goes out at 400 ms moves the end to about 900 ms;
    // without further progress the loop ends there.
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
    // Loaded after the two outcomes, so that a frame accepted and sent between the loads cannot
    // show up as written but not accepted.
    counters.accepted = ch.accepted.load();
    return counters;
}

void IoDevices::Close(const std::shared_ptr<IoChannel>& ch) {
    // Taken off the list first, so a later shutdown stage does not visit it. The posted call holds
    // its own reference, which keeps the channel alive until Retire has run on the thread.
    Unpublish(ch);
    if (io_.Running()) io_.Post([ch] { ch->Retire(); });
}

void IoDevices::Publish(const std::shared_ptr<IoChannel>& ch) {
    std::lock_guard lock(mutex_);
    published_.push_back(ch);
}

void IoDevices::Unpublish(const std::shared_ptr<IoChannel>& ch) {
    std::lock_guard lock(mutex_);
    std::erase(published_, ch);
}

std::vector<std::shared_ptr<IoChannel>> IoDevices::Published() {
    std::lock_guard lock(mutex_);
    // A copy, so that the walk over it runs without the lock and its references keep the channels
    // alive meanwhile.
    return published_;
}

// The I/O thread's half of an open: the device is made and connects, and
// the caller hears of it once it is up, has failed, or kOpenTimeout passed.
void IoDevices::StartOpen(const std::shared_ptr<OpenWait>& wait, const CanDeviceId& pin) {
    std::shared_ptr<IoChannel> ch = MakeChannel(pin);
    // Exactly one of the three ends takes the wait: up, failed, timed out.
    auto pending = std::make_shared<std::shared_ptr<OpenWait>>(wait);
    const canStatus status = ch->Open([this, ch, pending] {
        if (std::shared_ptr<OpenWait> w = std::exchange(*pending, nullptr)) CompleteOpen(*w, ch);
    });
    if (status != canOK) {
        FailOpen(pending, ch, status);
        return;
    }
    // Open may have reported success before returning, and then no timer is needed. A timer that
    // fires after a later success finds the pointer gone and does nothing.
    if (*pending) QTimer::singleShot(kOpenTimeout, io_.Context(), [this, ch, pending] {
        FailOpen(pending, ch, canERR_TIMEOUT);
    });
}

// The channel is watched from before its caller hears of it, so that its
// caller's Close always finds it.
void IoDevices::CompleteOpen(OpenWait& wait, const std::shared_ptr<IoChannel>& ch) {
    Publish(ch);
    // False when the caller gave up in the meantime: no device will ever wrap this channel, so
    // nobody else would close it.
    if (!wait.Finish(canOK, ch)) {
        Unpublish(ch);
        ch->Retire();
        return;
    }
    ch->KeepOpen();
}

void IoDevices::FailOpen(const std::shared_ptr<std::shared_ptr<OpenWait>>& pending,
                         const std::shared_ptr<IoChannel>& ch, canStatus status) {
    std::shared_ptr<OpenWait> wait = std::exchange(*pending, nullptr);
    if (!wait) return;  // already opened, or already failed
    wait->Finish(status, nullptr, ch->OpenFailure(status));
    ch->Retire();
}

template <class F>
bool IoDevices::AllChannels(F done) {
    // Stops at the first channel that says no, and an empty list counts as yes. Steps that must
    // reach every channel therefore return true through the comma operator.
    for (const std::shared_ptr<IoChannel>& ch : Published())
        if (!done(*ch)) return false;
    return true;
}

void IoDevices::Shutdown() {
    // Only the first call gets past this. Run and WaitUntil still work afterwards, since posting
    // does not depend on the running flag.
    if (!io_.Stop()) return;  // from here on canWrite refuses new frames
    const auto deadline = Clock::now() + kShutdownWait / 2;
    io_.Run([this] {
        OnShutdown();
        return AllChannels([](IoChannel& ch) { return ch.StopReceiving(), true; });
    });
    // Flushing and disconnecting share one deadline of 1000 ms: if flushing takes 700 ms, about
    // 300 ms remain for the disconnects.
    io_.WaitUntil(deadline, [this] { return AllChannels([](IoChannel& ch) { return ch.Flushed(); }); });
    io_.Run([this] { return AllChannels([](IoChannel& ch) { return ch.Disconnect(), true; }); });
    io_.WaitUntil(deadline, [this] { return AllChannels([](IoChannel& ch) { return ch.Disconnected(); }); });
    io_.Run([this] {
        AllChannels([](IoChannel& ch) { return ch.Close(), true; });
        AfterShutdown();
        return true;
    });
    io_.Quit(std::chrono::duration_cast<std::chrono::milliseconds>(kShutdownWait));
}
