#include "can/qtio/io_channel.h"

#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <utility>

#include "can/qtio/qt_io_thread.h"

namespace {

Q_LOGGING_CATEGORY(lcCan, "velmar.can", QtWarningMsg)

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectPatience = 1000ms;     // a reconnect still connecting after this starts over
constexpr auto kSendPatience = 1000ms;        // a frame the device keeps refusing this long is not sent
constexpr std::size_t kFramesPerTurn = 1024;  // written in one go before the I/O thread sees to the rest

}  // namespace

canStatus IoChannel::Open(std::function<void()> onUp) {
    onUp_ = std::move(onUp);
    const canStatus status = Connect();
    if (status == canOK && up.load() && onUp_) std::exchange(onUp_, nullptr)();
    return status;
}

std::string IoChannel::OpenFailure(canStatus status) const {
    if (!failure_.empty()) return failure_;
    if (status != canERR_TIMEOUT) return std::string();
    return Key() + ": not up in time";
}

void IoChannel::KeepOpen() {
    onUp_ = nullptr;
    retry_ = new QTimer(io_.Context());
    retry_->setInterval(kRetryIntervalMs);
    QObject::connect(retry_, &QTimer::timeout, io_.Context(), [self = shared_from_this()] { self->RetryTick(); });
}

void IoChannel::Retire() {
    onUp_ = nullptr;
    DropDevice();
    if (retry_) {
        retry_->deleteLater();
        retry_ = nullptr;
    }
}

void IoChannel::CameUp() {
    if (onUp_) std::exchange(onUp_, nullptr)();
    else qCInfo(lcCan, "%s is back", Key().c_str());
}

void IoChannel::WentDown() {
    if (!up.load()) return;
    if (!io_.Running()) {
        up.store(false);  // closed on the way out; nothing to reopen
        return;
    }
    Lost("disconnected");
}

void IoChannel::Lost(const char* how) {
    qCWarning(lcCan, "%s %s; reopening", Key().c_str(), how);
    reopening_ = true;
    DropDevice();
    Drain();  // what waited for the device is not sent
    if (retry_ && !retry_->isActive()) retry_->start();
}

void IoChannel::RetryTick() {
    if (up.load()) {
        retry_->stop();
        return;
    }
    if (Connecting() && Clock::now() - attemptStarted_ < kConnectPatience) return;
    DropDevice();
    Connect();
    if (up.load()) retry_->stop();
}

void IoChannel::DrainSoon(std::chrono::milliseconds after) {
    if (drainAgainPosted_) return;
    drainAgainPosted_ = true;
    QTimer::singleShot(after, io_.Context(), [this] {
        drainAgainPosted_ = false;
        Drain();
    });
}

// Writes what canWrite accepted, as fast as the device takes it. A device
// without room is left to catch up and asked again shortly (or says when it
// has room); canWrite meanwhile fills the bounded send queue and then
// refuses. A frame the device refuses is tried again for kSendPatience
// before it counts as not sent.
void IoChannel::Drain() {
    for (std::size_t turn = 0;; ++turn) {
        if (drainPos_ == draining_.size()) {
            tx.TakeAll(draining_);
            drainPos_ = 0;
            if (draining_.empty()) return;
        }
        if (!HasDevice() || !up.load()) {
            sendFailures.fetch_add(draining_.size() - drainPos_);
            drainPos_ = draining_.size();
            refusedSince_.reset();
            continue;
        }
        if (turn == kFramesPerTurn) {
            DrainSoon(0ms);
            return;
        }
        if (!HasRoom()) {
            if (!SaysWhenRoom()) DrainSoon(1ms);
            return;
        }
        if (Put(draining_[drainPos_])) {
            ++drainPos_;
            refusedSince_.reset();
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (!refusedSince_) refusedSince_ = now;
        if (now - *refusedSince_ >= kSendPatience) {
            ++drainPos_;
            sendFailures.fetch_add(1);
            refusedSince_.reset();
            continue;
        }
        DrainSoon(1ms);
        return;
    }
}

void IoChannel::DropDevice() {
    up.store(false);
    busState_.store(ControllerState::unknown);
    if (QObject* device = TakeDevice()) device->deleteLater();
}

void IoChannel::StopReceiving() {
    StopDeviceReceiving();
    if (retry_) retry_->stop();
    Drain();
}

void IoChannel::Disconnect() {
    if (!Disconnected()) DisconnectDevice();
}

bool IoChannel::Disconnected() const { return !HasDevice() || DeviceUnconnected(); }

void IoChannel::Close() {
    delete TakeDevice();
    up.store(false);
}
