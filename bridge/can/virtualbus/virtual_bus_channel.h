// One open channel of the virtual bus as its I/O thread keeps it: the
// client (virtual_bus_client.h), the retry timer that connects it again
// when the connection is lost, the drain of the send queue into it, the
// count of what it delivered, and reception into the receive queue.
//
// The queues and the atomics are shared with the callers' threads (the
// factory's caller side, virtual_bus_devices.cpp), and ReadWait is theirs;
// every other member and method is for the I/O thread alone.
#pragma once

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
#include "can/virtualbus/virtual_bus_client.h"

class QtIoThread;
class QSocketNotifier;
class QTimer;
class VirtualBusConnection;
class VirtualBusServer;

class VirtualBusChannel : public std::enable_shared_from_this<VirtualBusChannel> {
public:
    static constexpr int kRetryIntervalMs = 250;

    // `server` is where this process serves the bus from (made by the first
    // open, it outlives the channel).
    VirtualBusChannel(CanDeviceId pin, QtIoThread& io, VirtualBusServer* server)
        : pin_(std::move(pin)), io_(io), server_(server) {}
    VirtualBusChannel(const VirtualBusChannel&) = delete;
    VirtualBusChannel& operator=(const VirtualBusChannel&) = delete;

    const CanDeviceId& Pin() const { return pin_; }
    std::string Key() const { return pin_.plugin + ":" + pin_.interface; }

    // --- shared with the callers' threads ---
    ReceiveQueue rx;
    SendQueue tx;
    std::atomic<bool> up{false};
    std::atomic<bool> busOn{false};
    std::atomic<bool> keepEvery{false};          // a full receive queue holds the bus's senders back
    std::atomic<std::uint64_t> accepted{0};      // by canWrite
    std::atomic<std::uint64_t> written{0};       // delivered by the client
    std::atomic<std::uint64_t> sendFailures{0};  // accepted, never delivered

    // canReadWait: the oldest frame of the receive queue, within `timeout`.
    // The reader takes the frames out of the connection itself when the
    // queue is empty, so a burst costs one wake of the reader and nothing of
    // the I/O thread; readers take turns.
    bool ReadWait(ReceivedFrame& out, std::chrono::milliseconds timeout);

    // --- I/O thread only ---

    // Creates the client and starts connecting it. canOK means on its way;
    // `onUp` is called once when it is connected.
    canStatus Open(std::function<void()> onUp);
    // Why the open is failing with `status`, for the user: the client's own
    // words ("cannot reach 10.1.2.3:40001: connection refused"), else what
    // is known ("... connection timed out").
    std::string OpenFailure(canStatus status) const;
    // The channel is open for good: from now on a lost connection is made again.
    void KeepOpen();
    // The client goes, and with it the retry timer; nothing is reconnected.
    void Retire();
    // A virtual bus has no bit rate: canOK while there is no client to ask
    // (it would be applied when it is back), else canERR_NOT_SUPPORTED.
    canStatus ApplyBitRate(std::uint32_t bitsPerSecond) const;
    // Writes what canWrite accepted (see the .cpp).
    void Drain();
    // Nothing of what canWrite accepted waits to be delivered.
    bool Flushed();

    // The three steps of the factory's shutdown: reception ends and what
    // was accepted is drained; the client leaves the bus (its socket sends
    // what it still holds); the client is deleted.
    void StopReceiving();
    void Disconnect();
    bool Disconnected() const;
    void Close();

private:
    canStatus Connect();
    void DropClient();
    void OnState(VirtualBusClient::State state);
    void OnError();
    void Lost(const char* how);
    void RetryTick();
    bool ReadConnection(VirtualBusConnection& connection);
    void PublishConnection();
    void DropConnection();
    void ConnectionEnded(const std::shared_ptr<VirtualBusConnection>& connection);
    bool ReaderAway() const;
    bool HoldsBack() const;
    void WatchReader();
    void ReadForAbsentReader();
    void DrainSoon(std::chrono::milliseconds after);
    void CountDelivered();

    const CanDeviceId pin_;
    QtIoThread& io_;
    VirtualBusServer* const server_;
    VirtualBusClient* client_ = nullptr;
    QTimer* retry_ = nullptr;
    std::function<void()> onUp_;  // the open hand-shake, until the client is first up
    bool reopening_ = false;      // lost and not back yet: its failed attempts are not reported again
    std::string failure_;         // the last error of the client while it was being opened
    std::chrono::steady_clock::time_point attemptStarted_;
    std::vector<CanFrame> draining_;  // taken from tx, written up to drainPos_
    std::size_t drainPos_ = 0;
    bool drainAgainPosted_ = false;
    std::uint64_t deliveredSeen_ = 0;  // of client_'s Delivered(), in written already
    std::optional<std::chrono::steady_clock::time_point> refusedSince_;  // the client refuses the frame at drainPos_ since then

    // connection_ is set and cleared by the I/O thread, under
    // connectionMutex_; whoever holds readTurn_ reads it. While no reader
    // has been in ReadWait for a while (readAway_ looks), the I/O thread
    // reads for it as frames come (awayReads_), into the receive queue (the
    // oldest dropped when it is full), so that a reader that is away
    // neither holds the bus back nor finds a backlog in the socket.
    std::mutex connectionMutex_;
    std::condition_variable connectionChanged_;
    std::shared_ptr<VirtualBusConnection> connection_;
    std::uint64_t connectionGeneration_ = 0;
    std::atomic<bool> receiving_{true};  // false once the factory shuts down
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
    std::vector<ReceivedFrame> readBurst_;     // while holding readTurn_
    std::atomic<std::int64_t> lastReadNs_{0};  // steady clock: when a reader was last in ReadWait
    std::atomic<bool> endReported_{false};
    QTimer* readAway_ = nullptr;
    QSocketNotifier* awayReads_ = nullptr;
};
