// One open channel of the virtual bus as its I/O thread keeps it
// (io_channel.h has the queues, the reconnecting and the drain): the client
// (virtual_bus_client.h), the count of what it delivered (a frame is
// written once the server's end has it), and reception into the receive
// queue.
//
// ReadWait and KeepEveryFrame are the callers'; every other method is for
// the I/O thread alone.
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
#include "can/qtio/io_channel.h"
#include "can/virtualbus/virtual_bus_client.h"

class QSocketNotifier;
class QTimer;
class VirtualBusConnection;
class VirtualBusServer;

class VirtualBusChannel final : public IoChannel {
public:
    // `server` is where this process serves the bus from (made by the first
    // open, it outlives the channel).
    VirtualBusChannel(CanDeviceId pin, QtIoThread& io, VirtualBusServer* server)
        : IoChannel(std::move(pin), io), server_(server) {}

    // The bus of the address ("can1" of tcp://127.0.0.1:40001/can1).
    std::string BusName() const override;

    // canReadWait: the oldest frame of the receive queue, within `timeout`.
    // The reader takes the frames out of the connection itself when the
    // queue is empty, so a burst costs one wake of the reader and nothing of
    // the I/O thread; readers take turns.
    bool ReadWait(ReceivedFrame& out, std::chrono::milliseconds timeout) override;
    // A full receive queue holds the bus's senders back from now on.
    void KeepEveryFrame() override { keepEvery_.store(true); }
    // Its lines carry FD frames (line/virtual_bus_line.h).
    bool CarriesFd() const override { return true; }

    // --- I/O thread only ---

    // The client's own words ("cannot reach 10.1.2.3:40001: connection
    // refused"), else what is known ("... connection timed out").
    std::string OpenFailure(canStatus status) const override;
    void Retire() override;
    // A virtual bus has no bit rate: canOK while there is no client to ask
    // (it would be applied when it is back), or none is asked for, else
    // canERR_NOT_SUPPORTED.
    canStatus ApplyBitRate() override;
    // Nothing of what canWrite accepted waits to be delivered.
    bool Flushed() override;

private:
    canStatus Connect() override;
    QObject* TakeDevice() override;
    // In the shutdown the client leaves the bus (its socket sends what it
    // still holds).
    void StopDeviceReceiving() override;
    void DisconnectDevice() override;
    bool DeviceUnconnected() const override;
    bool HasDevice() const override { return client_ != nullptr; }
    bool Connecting() const override;
    bool HasRoom() const override;
    bool SaysWhenRoom() const override { return true; }  // OnRoom
    bool Put(const CanFrame& frame) override;

    void OnState(VirtualBusClient::State state);
    void OnError();
    bool ReadConnection(VirtualBusConnection& connection);
    void PublishConnection();
    void DropConnection();
    void ConnectionEnded(const std::shared_ptr<VirtualBusConnection>& connection);
    bool ReaderAway() const;
    bool HoldsBack() const;
    void WatchReader();
    void ReadForAbsentReader();
    void CountDelivered();

    VirtualBusServer* const server_;
    VirtualBusClient* client_ = nullptr;
    std::atomic<bool> keepEvery_{false};  // a full receive queue holds the bus's senders back
    std::uint64_t deliveredSeen_ = 0;     // of client_'s Delivered(), in written already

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
    std::atomic<std::int64_t> lastReadNs_{0};  // steady clock: when a reader last left ReadWait (or is in it)
    std::atomic<bool> endReported_{false};
    QTimer* readAway_ = nullptr;
    QSocketNotifier* awayReads_ = nullptr;
};
