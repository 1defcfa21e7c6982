#include "can/qt/qt_channel_device.h"

#include <poll.h>

#include <QCanBus>
#include <QCanBusFrame>
#include <QLoggingCategory>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>

#include "can/qt/frame_convert.h"
#include "can/qt/kernel_link.h"
#include "can/virtualbus/virtual_bus_connection.h"
#include "can/virtualbus/virtual_bus_device.h"
#include "can/virtualbus/virtual_bus_server.h"

namespace {

Q_LOGGING_CATEGORY(lcCan, "velmar.can", QtWarningMsg)

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectPatience = 1000ms;     // a reconnect still connecting after this starts over
constexpr auto kSendPatience = 1000ms;        // a frame the device keeps refusing this long is not sent
constexpr std::size_t kFramesPerTurn = 1024;  // written in one go before the I/O thread sees to the rest
constexpr int kDeviceSendSlack = 64;          // frames a device may hold in its own send queue
constexpr std::int64_t kStampTrustUs = 60'000'000;  // a device's time stamp further off than this is not taken
constexpr auto kReaderAway = 20ms;       // no reader in ReadWait for this long: the I/O thread reads for it
constexpr int kReaderWatchMs = 20;        // how often the I/O thread looks whether the reader is away
constexpr int kReadsPerTurn = 8;          // chunks the I/O thread takes per turn for a reader that is away
constexpr const char* kVirtualBusPlugin = "virtualcan";
constexpr const char* kSocketCanPlugin = "socketcan";

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t RealTimeUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool QtChannelDevice::IsVirtualBus() const { return pin_.plugin == kVirtualBusPlugin; }

canStatus QtChannelDevice::Open(std::function<void()> onUp) {
    onUp_ = std::move(onUp);
    const canStatus status = Connect();
    if (status == canOK && up.load() && onUp_) std::exchange(onUp_, nullptr)();
    return status;
}

void QtChannelDevice::KeepOpen() {
    onUp_ = nullptr;
    retry_ = new QTimer(io_.context);
    retry_->setInterval(kRetryIntervalMs);
    QObject::connect(retry_, &QTimer::timeout, io_.context, [self = shared_from_this()] { self->RetryTick(); });
}

void QtChannelDevice::Retire() {
    onUp_ = nullptr;
    DropDevice();
    if (retry_) {
        retry_->deleteLater();
        retry_ = nullptr;
    }
    if (readAway_) {
        readAway_->deleteLater();
        readAway_ = nullptr;
    }
}

canStatus QtChannelDevice::Connect() {
    QString error;
    QCanBusDevice* device = nullptr;
    VirtualBusDevice* virtualBus = nullptr;
    if (IsVirtualBus()) {
        // Qt's own plug-in buffers without bound; ours speaks the same lines.
        if (io_.server == nullptr) io_.server = new VirtualBusServer(io_.context);
        device = virtualBus = new VirtualBusDevice(QString::fromStdString(pin_.interface), io_.server);
    } else {
        device = QCanBus::instance()->createDevice(QString::fromStdString(pin_.plugin),
                                                   QString::fromStdString(pin_.interface), &error);
    }
    if (device == nullptr) {
        failure_ = error.toStdString();
        if (!reopening_) qCWarning(lcCan, "%s: %s", Key().c_str(), qPrintable(error));
        return canERR_NOTFOUND;
    }
    if (device->error() != QCanBusDevice::NoError) {
        failure_ = device->errorString().toStdString();
        if (!reopening_) qCWarning(lcCan, "%s: %s", Key().c_str(), qPrintable(device->errorString()));
        delete device;
        return canERR_NOTFOUND;
    }
    device->setParent(io_.context);
    if (const std::uint32_t rate = bitRate.load(); rate != 0)
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(rate));
    device_ = device;
    virtualBus_ = virtualBus;
    deliveredSeen_ = 0;
    attemptStarted_ = Clock::now();
    if (virtualBus) virtualBus->OnRoom([this] { Drain(); });
    QObject::connect(device, &QCanBusDevice::framesReceived, io_.context, [this] { Receive(); });
    QObject::connect(device, &QCanBusDevice::stateChanged, io_.context,
                     [self = shared_from_this()](QCanBusDevice::CanBusDeviceState state) { self->OnState(state); });
    QObject::connect(device, &QCanBusDevice::errorOccurred, io_.context,
                     [self = shared_from_this()](QCanBusDevice::CanBusError e) { self->OnError(e); });
    if (!device->connectDevice()) {
        failure_ = device->errorString().toStdString();
        if (!reopening_) qCWarning(lcCan, "%s: %s", Key().c_str(), qPrintable(device->errorString()));
        DropDevice();
        return canERR_NOCHANNELS;
    }
    if (device->state() == QCanBusDevice::ConnectedState) {
        up.store(true);
        reopening_ = false;
        PublishConnection();
    }
    linkIndex_.reset();
    if (pin_.plugin == kSocketCanPlugin) linkIndex_ = KernelLinkIndex(pin_.interface);
    return canOK;
}

void QtChannelDevice::WatchLink() {
    if (!linkIndex_ || !up.load() || !io_.running->load()) return;
    if (KernelLinkIndex(pin_.interface) != linkIndex_) Lost("went away");
}

void QtChannelDevice::DropDevice() {
    up.store(false);
    if (device_ == nullptr) return;
    QObject::disconnect(device_, nullptr, io_.context, nullptr);
    if (virtualBus_) virtualBus_->OnRoom(nullptr);
    CountDelivered();  // what it never delivered is not written
    DropConnection();
    // Deleted later: this may run inside one of the device's own signals.
    device_->deleteLater();
    device_ = nullptr;
    virtualBus_ = nullptr;
}

void QtChannelDevice::OnState(QCanBusDevice::CanBusDeviceState state) {
    if (state == QCanBusDevice::ConnectedState) {
        up.store(true);
        reopening_ = false;
        PublishConnection();
        if (onUp_) std::exchange(onUp_, nullptr)();
        else qCInfo(lcCan, "%s is back", Key().c_str());
        return;
    }
    if (state != QCanBusDevice::UnconnectedState || !up.load()) return;
    if (!io_.running->load()) {
        up.store(false);  // closed on the way out; nothing to reopen
        return;
    }
    Lost("disconnected");
}

std::string QtChannelDevice::OpenFailure(canStatus status) const {
    if (!failure_.empty()) return failure_;
    if (status != canERR_TIMEOUT) return std::string();
    if (virtualBus_ && virtualBus_->state() == QCanBusDevice::ConnectingState)
        return "cannot reach " + virtualBus_->Peer().toStdString() + ": connection timed out";
    return Key() + ": not up in time";
}

void QtChannelDevice::OnError(QCanBusDevice::CanBusError error) {
    if (onUp_ && device_) failure_ = device_->errorString().toStdString();  // still opening: why it fails
    // A read or connection error on a device that was up means it is gone
    // (unplugged, interface removed). Write errors are counted per frame; a
    // full controller queue is not a lost device.
    const bool fatal = error == QCanBusDevice::ReadError || error == QCanBusDevice::ConnectionError;
    if (fatal && up.load() && io_.running->load()) Lost("failed");
}

void QtChannelDevice::Lost(const char* how) {
    qCWarning(lcCan, "%s %s; reopening", Key().c_str(), how);
    reopening_ = true;
    DropDevice();
    Drain();  // what waited for the device is not sent
    if (retry_ && !retry_->isActive()) retry_->start();
}

void QtChannelDevice::RetryTick() {
    if (up.load()) {
        retry_->stop();
        return;
    }
    if (device_ != nullptr && device_->state() == QCanBusDevice::ConnectingState &&
        Clock::now() - attemptStarted_ < kConnectPatience)
        return;
    DropDevice();
    Connect();
    if (up.load()) retry_->stop();
}

canStatus QtChannelDevice::ApplyBitRate() {
    const std::uint32_t rate = bitRate.load();
    if (device_ == nullptr) return canOK;  // applied when the device comes back
    bool refused = false;
    const QMetaObject::Connection watch = QObject::connect(
        device_, &QCanBusDevice::errorOccurred, io_.context,
        [&refused](QCanBusDevice::CanBusError e) { refused |= e == QCanBusDevice::ConfigurationError; });
    device_->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(rate));
    QObject::disconnect(watch);
    // Plugins that have no bit rate (the virtual bus) or may not set it
    // (SocketCAN without privileges) leave the channel as it runs.
    const bool taken = !refused && device_->configurationParameter(QCanBusDevice::BitRateKey).toUInt() == rate;
    return taken ? canOK : canERR_NOT_SUPPORTED;
}

// Frames go from the device to the receive queue as they come, all that the
// device has at once as one burst (one wake of a waiting reader). A device
// that is not connected (closing, lost) refuses to hand its frames out;
// they go with it.
void QtChannelDevice::Receive() {
    if (device_ == nullptr || device_->state() != QCanBusDevice::ConnectedState) return;
    const QList<QCanBusFrame> frames = device_->readAllFrames();
    if (!busOn.load()) return;
    const std::int64_t nowUs = RealTimeUs();
    const auto nowMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - io_.epoch).count());
    burst_.clear();
    for (const QCanBusFrame& frame : frames) {
        // The device's own reception time (SocketCAN: the kernel's), so that
        // frames read late keep their spacing.
        const QCanBusFrame::TimeStamp t = frame.timeStamp();
        std::int64_t stampUs = t.seconds() * 1000000 + t.microSeconds();
        if (stampUs <= 0 || stampUs > nowUs || nowUs - stampUs > kStampTrustUs) stampUs = nowUs;
        const auto ageMs = static_cast<std::uint32_t>((nowUs - stampUs) / 1000);
        ReceivedFrame& r = burst_.emplace_back();
        r.timeMs = nowMs - ageMs;
        if (!ToCanFrame(frame, stampUs, r.frame)) burst_.pop_back();
    }
    rx.PushBurst(burst_.data(), burst_.size());
}

bool QtChannelDevice::HasRoom() const {
    if (virtualBus_) return virtualBus_->HasRoom();
    return device_->framesToWrite() < kDeviceSendSlack;
}

void QtChannelDevice::DrainSoon(std::chrono::milliseconds after) {
    if (drainAgainPosted_) return;
    drainAgainPosted_ = true;
    QTimer::singleShot(after, io_.context, [this] {
        drainAgainPosted_ = false;
        Drain();
    });
}

// Writes what canWrite accepted, as fast as the device takes it. A device
// without room is left to catch up (ours says when; others are asked again
// shortly); canWrite meanwhile fills the bounded send queue and then
// refuses. A frame the device refuses is tried again for kSendPatience
// before it counts as not sent.
void QtChannelDevice::Drain() {
    for (std::size_t turn = 0;; ++turn) {
        if (drainPos_ == draining_.size()) {
            tx.TakeAll(draining_);
            drainPos_ = 0;
            if (draining_.empty()) return;
        }
        if (device_ == nullptr || !up.load()) {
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
            if (virtualBus_ == nullptr) DrainSoon(1ms);
            return;
        }
        if (device_->writeFrame(ToQCanBusFrame(draining_[drainPos_]))) {
            ++drainPos_;
            if (virtualBus_ == nullptr) written.fetch_add(1);  // ours counts what it delivered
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

void QtChannelDevice::CountDelivered() {
    if (virtualBus_ == nullptr) return;
    const std::uint64_t delivered = virtualBus_->Delivered();
    written.fetch_add(delivered - deliveredSeen_);
    deliveredSeen_ = delivered;
}

bool QtChannelDevice::Flushed() {
    CountDelivered();
    if (drainPos_ != draining_.size() || tx.Size() != 0) return false;
    if (device_ == nullptr) return true;
    if (virtualBus_) return virtualBus_->Unsent() == 0 && virtualBus_->Undelivered() == 0;
    return device_->framesToWrite() == 0;
}

void QtChannelDevice::StopReceiving() {
    receiving_.store(false);
    if (readAway_) readAway_->stop();
    if (retry_) retry_->stop();
    if (device_) QObject::disconnect(device_, &QCanBusDevice::framesReceived, io_.context, nullptr);
    Drain();
}

void QtChannelDevice::Disconnect() {
    if (device_ && device_->state() != QCanBusDevice::UnconnectedState) device_->disconnectDevice();
}

bool QtChannelDevice::Disconnected() const {
    return device_ == nullptr || device_->state() == QCanBusDevice::UnconnectedState;
}

void QtChannelDevice::Close() {
    CountDelivered();
    DropConnection();
    if (device_) {
        QObject::disconnect(device_, nullptr, io_.context, nullptr);
        delete device_;
        device_ = nullptr;
        virtualBus_ = nullptr;
    }
    up.store(false);
}

void QtChannelDevice::PublishConnection() {
    if (virtualBus_ == nullptr) return;
    {
        std::lock_guard lock(connectionMutex_);
        connection_ = virtualBus_->Connection();
        ++connectionGeneration_;
    }
    connectionChanged_.notify_all();
    endReported_.store(false);
    if (!connection_) return;
    if (readAway_ == nullptr) {
        readAway_ = new QTimer(io_.context);
        readAway_->setInterval(kReaderWatchMs);
        QObject::connect(readAway_, &QTimer::timeout, io_.context, [this] { WatchReader(); });
    }
    readAway_->start();
    if (awayReads_) {
        awayReads_->setEnabled(false);
        awayReads_->deleteLater();
    }
    awayReads_ = new QSocketNotifier(connection_->Fd(), QSocketNotifier::Read, io_.context);
    awayReads_->setEnabled(false);
    QObject::connect(awayReads_, &QSocketNotifier::activated, io_.context, [this] { ReadForAbsentReader(); });
}

void QtChannelDevice::DropConnection() {
    if (readAway_) readAway_->stop();
    if (awayReads_) {
        // Deleted later: this may run inside the notifier's own signal.
        awayReads_->setEnabled(false);
        awayReads_->deleteLater();
        awayReads_ = nullptr;
    }
    {
        std::lock_guard lock(connectionMutex_);
        if (!connection_) return;
        connection_->End();
        connection_.reset();
        ++connectionGeneration_;
    }
    connectionChanged_.notify_all();
}

bool QtChannelDevice::ReaderAway() const {
    return SteadyNs() - lastReadNs_.load() >= std::chrono::nanoseconds(kReaderAway).count();
}

// A reader that keeps every frame holds the bus's senders back (through
// TCP) once its queue is half full, instead of losing the oldest.
bool QtChannelDevice::HoldsBack() const { return keepEvery.load() && rx.Counters().queued >= rx.Capacity() / 2; }

// While the reader is away the I/O thread reads whatever comes, as soon as
// it comes, so that the connection's buffers stay empty and the reader,
// when it is back, finds the newest frames in its queue.
void QtChannelDevice::WatchReader() {
    if (awayReads_ == nullptr || awayReads_->isEnabled() || !receiving_.load()) return;
    if (ReaderAway() && !HoldsBack()) awayReads_->setEnabled(true);
}

// Reads what the connection holds now into the receive queue, as one burst.
// false when nothing came (then it may have ended). A reader that keeps every
// frame gets no more than its queue has room for: one read of short lines
// can bring more frames than the whole queue holds. Under readTurn_ (no one
// else puts frames into rx meanwhile).
bool QtChannelDevice::ReadConnection(VirtualBusConnection& connection) {
    readBurst_.clear();
    const auto timeMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - io_.epoch).count());
    const std::size_t room = keepEvery.load() ? rx.Capacity() - rx.Counters().queued : SIZE_MAX;
    const VirtualBusConnection::ReadResult got = connection.Read(readBurst_, RealTimeUs(), timeMs, room);
    if (got != VirtualBusConnection::ReadResult::kFrames) return false;
    if (busOn.load()) rx.PushBurst(readBurst_.data(), readBurst_.size());
    return true;
}

// The device hears of an end a reader found, on the I/O thread, once.
void QtChannelDevice::ConnectionEnded(const std::shared_ptr<VirtualBusConnection>& connection) {
    if (endReported_.exchange(true)) return;
    QMetaObject::invokeMethod(
        io_.context,
        [self = shared_from_this(), connection] {
            if (self->virtualBus_ && self->virtualBus_->Connection() == connection) self->virtualBus_->ConnectionEnded();
        },
        Qt::QueuedConnection);
}

bool QtChannelDevice::ReadTurn::TakeUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!free_.wait_until(lock, deadline, [this] { return !taken_; })) return false;
    taken_ = true;
    return true;
}

bool QtChannelDevice::ReadTurn::TryTake() {
    std::lock_guard lock(mutex_);
    if (taken_) return false;
    taken_ = true;
    return true;
}

void QtChannelDevice::ReadTurn::Give() {
    {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }
    free_.notify_one();
}

void QtChannelDevice::ReadForAbsentReader() {
    // A reader in ReadWait (or just back) reads for itself.
    if (!receiving_.load() || !ReaderAway() || HoldsBack() || !readTurn_.TryTake()) {
        awayReads_->setEnabled(false);
        return;
    }
    struct Turn {
        ReadTurn& turn;
        ~Turn() { turn.Give(); }
    } turn{readTurn_};
    std::shared_ptr<VirtualBusConnection> connection = connection_;  // set on this thread only
    if (!connection) return;
    for (int i = 0; i < kReadsPerTurn && !HoldsBack(); ++i)
        if (!ReadConnection(*connection)) break;
    if (connection->Ended() && virtualBus_ && virtualBus_->Connection() == connection) {
        awayReads_->setEnabled(false);
        endReported_.store(true);
        virtualBus_->ConnectionEnded();
    }
}

bool QtChannelDevice::ReadWait(ReceivedFrame& out, std::chrono::milliseconds timeout) {
    if (!IsVirtualBus()) return rx.TakeWait(out, timeout);
    const Clock::time_point deadline = Clock::now() + timeout;
    if (!readTurn_.TakeUntil(deadline)) return rx.TryTake(out);
    struct Turn {
        ReadTurn& turn;
        ~Turn() { turn.Give(); }
    } turn{readTurn_};
    struct Mark {
        std::atomic<std::int64_t>& at;
        explicit Mark(std::atomic<std::int64_t>& a) : at(a) { at.store(SteadyNs()); }
        ~Mark() { at.store(SteadyNs()); }
    } mark(lastReadNs_);
    for (;;) {
        if (rx.TryTake(out)) return true;
        std::shared_ptr<VirtualBusConnection> connection;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(connectionMutex_);
            connection = connection_;
            generation = connectionGeneration_;
        }
        if (connection && receiving_.load() && !connection->Ended()) {
            // Waits first: the socket is read when poll says it holds
            // something (a frame or its end), so one frame costs one poll
            // and one read.
            const Clock::time_point now = Clock::now();
            const auto left = now < deadline ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                                             : std::chrono::milliseconds(0);
            pollfd p{connection->Fd(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) > 0 && ReadConnection(*connection)) continue;
            if (!connection->Ended()) {
                if (Clock::now() >= deadline) return false;
                continue;
            }
        }
        if (connection && connection->Ended()) ConnectionEnded(connection);
        if (Clock::now() >= deadline) return false;
        // No connection to read (down, reopening, shut down): until another
        // one is there, or the time is up.
        std::unique_lock lock(connectionMutex_);
        if (!connectionChanged_.wait_until(lock, deadline, [&] { return connectionGeneration_ != generation; }))
            return rx.TryTake(out);
    }
}
