// One open channel of the Qt backend as its I/O thread keeps it: the Qt
// device, the retry timer that reopens it when it is lost, the link watch
// of a SocketCAN interface, the bit rate, reception into the receive queue
// and the drain of the send queue into the device.
//
// The queues and the atomics are shared with the callers' threads (the
// backend's caller side, qt_devices.cpp), and ReadWait is theirs; every
// other member and method is for the I/O thread alone.
#pragma once

#include <QCanBusDevice>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "can/device_id.h"
#include "can/receive_queue.h"
#include "can/send_queue.h"

class QtIoThread;
class QTimer;

class QtChannelDevice : public std::enable_shared_from_this<QtChannelDevice> {
public:
    static constexpr int kRetryIntervalMs = 250;

    QtChannelDevice(CanDeviceId pin, QtIoThread& io) : pin_(std::move(pin)), io_(io) {}
    QtChannelDevice(const QtChannelDevice&) = delete;
    QtChannelDevice& operator=(const QtChannelDevice&) = delete;

    const CanDeviceId& Pin() const { return pin_; }
    std::string Key() const { return pin_.plugin + ":" + pin_.interface; }

    // --- shared with the callers' threads ---
    ReceiveQueue rx;
    SendQueue tx;
    std::atomic<bool> up{false};
    std::atomic<bool> busOn{false};
    std::atomic<std::uint32_t> bitRate{0};       // bit/s asked for; 0 = the device's own
    std::atomic<std::uint64_t> accepted{0};      // by canWrite
    std::atomic<std::uint64_t> written{0};       // handed to the device
    std::atomic<std::uint64_t> sendFailures{0};  // accepted, never handed to the device

    // canReadWait: the oldest frame of the receive queue, within `timeout`.
    bool ReadWait(ReceivedFrame& out, std::chrono::milliseconds timeout) { return rx.TakeWait(out, timeout); }

    // --- I/O thread only ---

    // Creates the device and starts connecting it. canOK means connected or
    // on its way; `onUp` is called once when it is connected.
    canStatus Open(std::function<void()> onUp);
    // Why the open is failing with `status`, for the user: the device's own
    // words, else what is known ("socketcan:can1: not up in time").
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
    // Nothing of what canWrite accepted waits on this side of the device.
    bool Flushed();

    // The three steps of the backend's shutdown: reception ends and what
    // was accepted is drained; the device is asked to disconnect; the device
    // is deleted.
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
    bool HasRoom() const;
    void DrainSoon(std::chrono::milliseconds after);

    const CanDeviceId pin_;
    QtIoThread& io_;
    QCanBusDevice* device_ = nullptr;
    QTimer* retry_ = nullptr;
    std::function<void()> onUp_;         // the open hand-shake, until the device is first up
    std::optional<unsigned> linkIndex_;  // SocketCAN: the kernel interface the device is bound to
    bool reopening_ = false;             // lost and not back yet: its failed attempts are not reported again
    std::string failure_;                // the last error of the device while it was being opened
    std::chrono::steady_clock::time_point attemptStarted_;
    std::vector<CanFrame> draining_;  // taken from tx, written up to drainPos_
    std::size_t drainPos_ = 0;
    bool drainAgainPosted_ = false;
    std::vector<ReceivedFrame> burst_;  // a turn's frames on their way into rx
    std::optional<std::chrono::steady_clock::time_point> refusedSince_;  // the device refuses the frame at drainPos_ since then
};
