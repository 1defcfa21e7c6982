// One open channel of the Qt backend as its I/O thread keeps it: the Qt
// device, the retry timer that reopens it when it is lost, the link watch
// of a SocketCAN interface, the bit rate, reception into the receive queue
// and the drain of the send queue into the device.
//
// The queues and the atomics are shared with the callers' threads (the
// backend's caller side, qt_devices.cpp); every other member and every
// method is for the I/O thread alone.
#pragma once

#include <QCanBusDevice>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "can/device_id.h"
#include "can/receive_queue.h"
#include "can/send_queue.h"

class QObject;
class QSocketNotifier;
class QTimer;
class VirtualBusConnection;
class VirtualBusDevice;
class VirtualBusServer;

// What the channels share on the I/O thread.
struct QtIoThread {
    QObject* context = nullptr;           // lives on the I/O thread; the channels' signals go to it
    VirtualBusServer* server = nullptr;   // the virtual bus this process serves, made by the first channel on one
    const std::atomic<bool>* running = nullptr;  // false once the backend shuts down
    std::chrono::steady_clock::time_point epoch;  // time 0 of CanFrameEntry::time
};

class QtChannelDevice : public std::enable_shared_from_this<QtChannelDevice> {
public:
    static constexpr int kRetryIntervalMs = 250;

    QtChannelDevice(CanDeviceId pin, QtIoThread& io) : pin_(std::move(pin)), io_(io) {}
    QtChannelDevice(const QtChannelDevice&) = delete;
    QtChannelDevice& operator=(const QtChannelDevice&) = delete;

    const CanDeviceId& Pin() const { return pin_; }
    std::string Key() const { return pin_.plugin + ":" + pin_.interface; }
    bool IsVirtualBus() const;

    // --- shared with the callers' threads ---
    ReceiveQueue rx;
    SendQueue tx;
    std::atomic<bool> up{false};
    std::atomic<bool> busOn{false};
    std::atomic<std::uint32_t> bitRate{0};       // bit/s asked for; 0 = the device's own
    std::atomic<bool> keepEvery{false};          // a full receive queue holds the device back
    std::atomic<std::uint64_t> accepted{0};      // by canWrite
    std::atomic<std::uint64_t> written{0};       // handed to the device; on our virtual bus, delivered by it
    std::atomic<std::uint64_t> sendFailures{0};  // accepted, never handed to the device

    // canReadWait: the oldest frame of the receive queue, within `timeout`.
    // On Qt's virtual bus the reader takes the frames out of the connection
    // itself when the queue is empty, so a burst costs one wake of the
    // reader and nothing of the I/O thread; readers take turns.
    bool ReadWait(ReceivedFrame& out, std::chrono::milliseconds timeout);

    // --- I/O thread only ---

    // Creates the device and starts connecting it. canOK means connected or
    // on its way (a virtual bus connects through a TCP socket); `onUp` is
    // called once when it is connected.
    canStatus Open(std::function<void()> onUp);
    // Why the open is failing with `status`, for the user: the device's own
    // words ("cannot reach 10.1.2.3:40001: connection refused"), else what
    // is known ("... connection timed out").
    std::string OpenFailure(canStatus status) const;
    // The channel is open for good: from now on a lost device is reopened.
    void KeepOpen();
    // The device goes, and with it the retry timer; nothing is reopened.
    void Retire();
    // A SocketCAN channel whose interface is gone, or was replaced by a new
    // one of the same name, is lost like an unplugged adapter.
    void WatchLink();
    canStatus ApplyBitRate();
    // Writes what canWrite accepted (see the .cpp).
    void Drain();
    // Nothing of what canWrite accepted waits on this side of the device
    // (on our virtual bus: nothing waits to be delivered).
    bool Flushed();

    // The three steps of the backend's shutdown: reception ends and what
    // was accepted is drained; the device is asked to disconnect (a socket
    // sends what it still holds); the device is deleted.
    void StopReceiving();
    void Disconnect();
    bool Disconnected() const;
    void Close();

private:
    canStatus Connect();
    void DropDevice();
    void OnState(QCanBusDevice::CanBusDeviceState state);
    void OnError(QCanBusDevice::CanBusError error);
    void Lost(const char* how);
    void RetryTick();
    void Receive();
    bool ReadConnection(VirtualBusConnection& connection);
    void PublishConnection();
    void DropConnection();
    void ConnectionEnded(const std::shared_ptr<VirtualBusConnection>& connection);
    bool ReaderAway() const;
    bool HoldsBack() const;
    void WatchReader();
    void ReadForAbsentReader();
    bool HasRoom() const;
    void DrainSoon(std::chrono::milliseconds after);
    void CountDelivered();

    const CanDeviceId pin_;
    QtIoThread& io_;
    QCanBusDevice* device_ = nullptr;
    VirtualBusDevice* virtualBus_ = nullptr;  // the same device, when it is one of ours
    QTimer* retry_ = nullptr;
    std::function<void()> onUp_;         // the open hand-shake, until the device is first up
    std::optional<unsigned> linkIndex_;  // SocketCAN: the kernel interface the device is bound to
    bool reopening_ = false;             // lost and not back yet: its failed attempts are not reported again
    std::string failure_;                // the last error of the device while it was being opened
    std::chrono::steady_clock::time_point attemptStarted_;
    std::vector<CanFrame> draining_;  // taken from tx, written up to drainPos_
    std::size_t drainPos_ = 0;
    bool drainAgainPosted_ = false;
    std::uint64_t deliveredSeen_ = 0;  // of virtualBus_'s Delivered(), in written already
    std::vector<ReceivedFrame> burst_;  // a turn's frames on their way into rx

    // Qt's virtual bus. connection_ is set and cleared by the I/O thread,
    // under connectionMutex_; whoever holds readTurn_ reads it. While no
    // reader has been in ReadWait for a while (readAway_ looks), the I/O
    // thread reads for it as frames come (awayReads_), into the receive
    // queue (the oldest dropped when it is full), so that a reader that is
    // away neither holds the bus back nor finds a backlog in the socket.
    std::mutex connectionMutex_;
    std::condition_variable connectionChanged_;
    std::shared_ptr<VirtualBusConnection> connection_;
    std::uint64_t connectionGeneration_ = 0;
    std::atomic<bool> receiving_{true};  // false once the backend shuts down
    // The turn to read the connection (a flag under a plain mutex rather
    // than a timed mutex: ThreadSanitizer follows these).
    class ReadTurn {
    public:
        bool TakeUntil(std::chrono::steady_clock::time_point deadline);
        bool TryTake();
        void Give();

    private:
        std::mutex mutex_;
        std::condition_variable free_;
        bool taken_ = false;
    };
    ReadTurn readTurn_;
    std::vector<ReceivedFrame> readBurst_;         // while holding readTurn_
    std::atomic<std::int64_t> lastReadNs_{0};      // steady clock: when a reader was last in ReadWait
    std::atomic<bool> endReported_{false};
    QTimer* readAway_ = nullptr;
    QSocketNotifier* awayReads_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> refusedSince_;  // the device refuses the frame at drainPos_ since then
};
