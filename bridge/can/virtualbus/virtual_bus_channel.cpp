#include "can/virtualbus/virtual_bus_channel.h"

#include <poll.h>

#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <utility>

#include "can/qtio/qt_io_thread.h"
#include "can/virtualbus/virtual_bus_connection.h"

namespace {

Q_LOGGING_CATEGORY(lcCan, "velmar.can", QtWarningMsg)

using Clock = std::chrono::steady_clock;
using State = VirtualBusClient::State;
using namespace std::chrono_literals;

constexpr auto kReaderAway = 20ms;  // no reader in ReadWait for this long: the I/O thread reads for it
// How often the I/O thread looks whether the reader is away. A reader that
// reads all the time is never away, and each look is a wake of the I/O
// thread, about what a frame costs the reader: looking every 20 ms cost a
// busy Velmar more CPU than the frames of a slow bus. A channel that only
// writes is looked at once kReaderAway after its connection is up.
constexpr int kReaderWatchMs = 100;
constexpr std::int64_t kReaderInside = INT64_MAX;  // lastReadNs_ while a reader is in ReadWait
constexpr int kReadsPerTurn = 8;    // chunks the I/O thread takes per turn for a reader that is away

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t RealTimeUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string VirtualBusChannel::BusName() const {
    return VirtualBusClient::BusName(QString::fromStdString(pin_.interface)).toStdString();
}

void VirtualBusChannel::Retire() {
    IoChannel::Retire();
    if (readAway_) {
        readAway_->deleteLater();
        readAway_ = nullptr;
    }
}

canStatus VirtualBusChannel::Connect() {
    auto* client = new VirtualBusClient(QString::fromStdString(pin_.interface), server_, io_.Context());
    if (!client->Valid()) {
        failure_ = client->Error().toStdString();
        if (!reopening_) qCWarning(lcCan, "%s: %s", Key().c_str(), qPrintable(client->Error()));
        delete client;
        return canERR_NOTFOUND;
    }
    client_ = client;
    deliveredSeen_ = 0;
    attemptStarted_ = Clock::now();
    client->OnRoom([this] { Drain(); });
    // The client calls these inside its own calls, on this thread; the
    // channel is kept alive by them until the client is dropped.
    client->onState = [self = SharedAs<VirtualBusChannel>()](State state) { self->OnState(state); };
    client->onError = [self = SharedAs<VirtualBusChannel>()] { self->OnError(); };
    if (!client->Connect()) {
        failure_ = client->Error().toStdString();
        if (!reopening_) qCWarning(lcCan, "%s: %s", Key().c_str(), qPrintable(client->Error()));
        DropDevice();
        return canERR_NOCHANNELS;
    }
    return canOK;
}

QObject* VirtualBusChannel::TakeDevice() {
    if (client_ == nullptr) return nullptr;
    client_->onState = nullptr;
    client_->onError = nullptr;
    client_->OnRoom(nullptr);
    CountDelivered();  // what it never delivered is not written
    DropConnection();
    return std::exchange(client_, nullptr);
}

void VirtualBusChannel::OnState(State state) {
    if (state == State::kConnected) {
        up.store(true);
        reopening_ = false;
        PublishConnection();
        CameUp();
        return;
    }
    if (state == State::kUnconnected) WentDown();
}

std::string VirtualBusChannel::OpenFailure(canStatus status) const {
    if (failure_.empty() && status == canERR_TIMEOUT && Connecting())
        return "cannot reach " + client_->Peer().toStdString() + ": connection timed out";
    return IoChannel::OpenFailure(status);
}

// While it is being opened, why the client fails is what the open says. A
// client that was up fails only by losing its connection, which its state
// tells.
void VirtualBusChannel::OnError() {
    if (Opening() && client_) failure_ = client_->Error().toStdString();
}

bool VirtualBusChannel::Connecting() const {
    return client_ != nullptr && client_->GetState() == State::kConnecting;
}

canStatus VirtualBusChannel::ApplyBitRate() {
    if (client_ == nullptr || bitRate.load() == 0) return canOK;
    return canERR_NOT_SUPPORTED;
}

bool VirtualBusChannel::HasRoom() const { return client_->HasRoom(); }

// Counted as written once delivered.
bool VirtualBusChannel::Put(const CanFrame& frame) { return client_->Write(frame); }

void VirtualBusChannel::CountDelivered() {
    if (client_ == nullptr) return;
    const std::uint64_t delivered = client_->Delivered();
    written.fetch_add(delivered - deliveredSeen_);
    deliveredSeen_ = delivered;
}

bool VirtualBusChannel::Flushed() {
    CountDelivered();
    if (!NothingQueued()) return false;
    if (client_ == nullptr) return true;
    return client_->Unsent() == 0 && client_->Undelivered() == 0;
}

void VirtualBusChannel::StopDeviceReceiving() {
    receiving_.store(false);
    if (readAway_) readAway_->stop();
}

void VirtualBusChannel::DisconnectDevice() { client_->Disconnect(); }

bool VirtualBusChannel::DeviceUnconnected() const { return client_->GetState() == State::kUnconnected; }

void VirtualBusChannel::PublishConnection() {
    if (client_ == nullptr) return;
    {
        std::lock_guard lock(connectionMutex_);
        connection_ = client_->Connection();
        ++connectionGeneration_;
    }
    connectionChanged_.notify_all();
    endReported_.store(false);
    if (!connection_) return;
    if (readAway_ == nullptr) {
        readAway_ = new QTimer(io_.Context());
        readAway_->setInterval(kReaderWatchMs);
        QObject::connect(readAway_, &QTimer::timeout, io_.Context(), [this] { WatchReader(); });
    }
    readAway_->start();
    QTimer::singleShot(kReaderAway, readAway_, [this] { WatchReader(); });
    if (awayReads_) {
        awayReads_->setEnabled(false);
        awayReads_->deleteLater();
    }
    awayReads_ = new QSocketNotifier(connection_->Fd(), QSocketNotifier::Read, io_.Context());
    awayReads_->setEnabled(false);
    QObject::connect(awayReads_, &QSocketNotifier::activated, io_.Context(), [this] { ReadForAbsentReader(); });
}

void VirtualBusChannel::DropConnection() {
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

// A reader in ReadWait reads for itself, however long it waits there.
bool VirtualBusChannel::ReaderAway() const {
    const std::int64_t last = lastReadNs_.load();
    return last != kReaderInside && SteadyNs() - last >= std::chrono::nanoseconds(kReaderAway).count();
}

// A reader that keeps every frame holds the bus's senders back (through
// TCP) once its queue is half full, instead of losing the oldest.
bool VirtualBusChannel::HoldsBack() const { return keepEvery_.load() && rx.Counters().queued >= rx.Capacity() / 2; }

// While the reader is away the I/O thread reads whatever comes, as soon as
// it comes, so that the connection's buffers stay empty and the reader,
// when it is back, finds the newest frames in its queue.
void VirtualBusChannel::WatchReader() {
    if (awayReads_ == nullptr || awayReads_->isEnabled() || !receiving_.load()) return;
    if (ReaderAway() && !HoldsBack()) awayReads_->setEnabled(true);
}

// Reads what the connection holds now into the receive queue, as one burst.
// false when nothing came (then it may have ended). A reader that keeps every
// frame gets no more than its queue has room for: one read of short lines
// can bring more frames than the whole queue holds. Under readTurn_ (no one
// else puts frames into rx meanwhile).
bool VirtualBusChannel::ReadConnection(VirtualBusConnection& connection) {
    readBurst_.clear();
    const auto timeMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - io_.Epoch()).count());
    const std::size_t room = keepEvery_.load() ? rx.Capacity() - rx.Counters().queued : SIZE_MAX;
    const VirtualBusConnection::ReadResult got = connection.Read(readBurst_, RealTimeUs(), timeMs, room);
    if (got != VirtualBusConnection::ReadResult::kFrames) return false;
    if (busOn.load()) rx.PushBurst(readBurst_.data(), readBurst_.size());
    return true;
}

// The client hears of an end a reader found, on the I/O thread, once.
void VirtualBusChannel::ConnectionEnded(const std::shared_ptr<VirtualBusConnection>& connection) {
    if (endReported_.exchange(true)) return;
    QMetaObject::invokeMethod(
        io_.Context(),
        [self = SharedAs<VirtualBusChannel>(), connection] {
            if (self->client_ && self->client_->Connection() == connection) self->client_->ConnectionEnded();
        },
        Qt::QueuedConnection);
}

bool VirtualBusChannel::ReadTurn::TakeUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!free_.wait_until(lock, deadline, [this] { return !taken_; })) return false;
    taken_ = true;
    return true;
}

bool VirtualBusChannel::ReadTurn::TryTake() {
    std::lock_guard lock(mutex_);
    if (taken_) return false;
    taken_ = true;
    return true;
}

void VirtualBusChannel::ReadTurn::Give() {
    {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }
    free_.notify_one();
}

void VirtualBusChannel::ReadForAbsentReader() {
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
    if (connection->Ended() && client_ && client_->Connection() == connection) {
        awayReads_->setEnabled(false);
        endReported_.store(true);
        client_->ConnectionEnded();
    }
}

bool VirtualBusChannel::ReadWait(ReceivedFrame& out, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    if (!readTurn_.TakeUntil(deadline)) return rx.TryTake(out);
    struct Turn {
        ReadTurn& turn;
        ~Turn() { turn.Give(); }
    } turn{readTurn_};
    struct Mark {
        std::atomic<std::int64_t>& at;
        explicit Mark(std::atomic<std::int64_t>& a) : at(a) { at.store(kReaderInside); }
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
