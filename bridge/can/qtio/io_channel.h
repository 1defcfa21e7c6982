// One open channel of a backend whose devices live on an I/O thread
// (qt_io_thread.h): what the Qt SerialBus and the virtual-bus channels have
// in common. It holds the queues and the atomics the callers' threads share
// (io_devices.cpp writes and counts through them), and on the I/O thread the
// channel's life: the open until the device is first up, the retry timer
// that reopens a lost device, and the drain of the send queue into the
// device. What a device is, how it connects and takes a frame, is the
// concrete channel's, through the hooks below.
//
// ReadWait is the callers'; every other method and the protected members
// are for the I/O thread alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "can/can_frame.h"
#include "can/can_layer.h"
#include "can/channel_health.h"
#include "can/device_id.h"
#include "can/receive_queue.h"
#include "can/send_queue.h"

class QObject;
class QtIoThread;
class QTimer;

class IoChannel : public std::enable_shared_from_this<IoChannel> {
public:
    static constexpr int kRetryIntervalMs = 250;

    IoChannel(CanDeviceId pin, QtIoThread& io) : pin_(std::move(pin)), io_(io) {}
    IoChannel(const IoChannel&) = delete;
    IoChannel& operator=(const IoChannel&) = delete;
    virtual ~IoChannel() = default;

    const CanDeviceId& Pin() const { return pin_; }
    std::string Key() const { return pin_.plugin + ":" + pin_.interface; }
    // As ChannelDevice::BusName.
    virtual std::string BusName() const { return pin_.interface; }

    // --- shared with the callers' threads ---
    ReceiveQueue rx;
    SendQueue tx;
    std::atomic<bool> up{false};
    std::atomic<bool> busOn{false};
    std::atomic<std::uint32_t> bitRate{0};       // bit/s asked for; 0 = the device's own
    std::atomic<std::uint32_t> dataBitRate{0};   // FD's data phase, bit/s asked for; 0 = never asked
    std::atomic<std::uint64_t> accepted{0};      // by canWrite
    std::atomic<std::uint64_t> written{0};       // handed to (or delivered by) the device
    std::atomic<std::uint64_t> sendFailures{0};  // accepted, never handed to the device

    // canReadWait: the oldest frame of the receive queue, within `timeout`.
    virtual bool ReadWait(ReceivedFrame& out, std::chrono::milliseconds timeout) { return rx.TakeWait(out, timeout); }
    // As ChannelDevice::KeepEveryFrame; a device that cannot hold its
    // senders back ignores it.
    virtual void KeepEveryFrame() {}
    // As ChannelDevice::CarriesFd. Any thread.
    virtual bool CarriesFd() const { return false; }
    // A note for the user while the channel is open, for its health ("":
    // none). Any thread.
    virtual std::string Warning() const { return std::string(); }
    // The controller state the I/O thread last saw (LookAtBus). Any thread.
    ControllerState BusState() const { return busState_.load(); }
    // Set by whoever posts a LookAtBus, cleared when it runs: one at a time.
    std::atomic<bool> busLookPosted{false};

    // --- I/O thread only ---

    // Creates the device and starts connecting it. canOK means connected or
    // on its way; `onUp` is called once when it is connected.
    canStatus Open(std::function<void()> onUp);
    // Why the open is failing with `status`, for the user: the device's own
    // words, else what is known ("socketcan:can1: not up in time").
    virtual std::string OpenFailure(canStatus status) const;
    // The channel is open for good: from now on a lost device is reopened.
    void KeepOpen();
    // The device goes, and with it the retry timer; nothing is reopened.
    virtual void Retire();
    // The bit rate in bitRate, applied to the device if it is there.
    virtual canStatus ApplyBitRate() = 0;
    // The data bit rate in dataBitRate, likewise: canERR_NOT_SUPPORTED where
    // the device has no FD.
    virtual canStatus ApplyDataBitRate() { return canERR_NOT_SUPPORTED; }
    // Asks the device how its controller is doing, into BusState(); a device
    // that cannot tell leaves it unknown.
    virtual void LookAtBus() {}
    // What the channel changed on its device's controller, and putting it
    // back as found (ChannelDevice's ControllerChanges, PutBackController);
    // on the thread.
    virtual std::vector<std::string> ControllerChanges() { return {}; }
    virtual canStatus PutBackController(std::string& found) {
        found.clear();
        return canOK;
    }
    // Writes what canWrite accepted (see the .cpp).
    void Drain();
    // Nothing of what canWrite accepted waits on this side of the device.
    virtual bool Flushed() = 0;

    // The three steps of the backend's shutdown: reception ends and what
    // was accepted is drained; the device is asked to disconnect (and is
    // Disconnected once it has, or when there is none); the device is
    // deleted, there and then, as the I/O thread is about to end.
    void StopReceiving();
    void Disconnect();
    bool Disconnected() const;
    void Close();

protected:
    // --- the concrete channel's hooks, on the I/O thread ---

    // Makes the device and starts connecting it (up once it is connected):
    // canOK, or why not (failure_ says it in words).
    virtual canStatus Connect() = 0;
    // The device goes (up is false then); deleted later, as this may run
    // inside one of its own calls.
    void DropDevice();
    // The device is let go of: it calls this channel no more and what it
    // delivered is counted. The device for the caller to delete, or nullptr
    // when there is none.
    virtual QObject* TakeDevice() = 0;
    // The device's own parts of the shutdown steps: it stops handing this
    // channel frames; it is asked to disconnect; whether it is unconnected.
    virtual void StopDeviceReceiving() {}
    virtual void DisconnectDevice() = 0;
    virtual bool DeviceUnconnected() const = 0;
    // A device is there.
    virtual bool HasDevice() const = 0;
    // A device is there and still connecting.
    virtual bool Connecting() const = 0;
    // A device is there (and up): whether it takes another frame now.
    virtual bool HasRoom() const = 0;
    // true when the device calls Drain once it has room again; otherwise
    // Drain looks again shortly.
    virtual bool SaysWhenRoom() const { return false; }
    // Hands the frame to the device: false when it refuses it.
    virtual bool Put(const CanFrame& frame) = 0;

    // For the concrete channel's signals: the device is connected (after
    // `up` is set), or went down.
    void CameUp();
    void WentDown();
    // The device was lost: it goes, what waited for it is not sent, and the
    // retry timer reopens it.
    void Lost(const char* how);
    // Nothing taken from the send queue, nor the queue itself, waits.
    bool NothingQueued() const { return drainPos_ == draining_.size() && tx.Size() == 0; }
    bool Opening() const { return static_cast<bool>(onUp_); }
    // For the concrete channel's own callbacks, to keep it alive in them.
    template <class Concrete>
    std::shared_ptr<Concrete> SharedAs() {
        return std::static_pointer_cast<Concrete>(shared_from_this());
    }

    const CanDeviceId pin_;
    QtIoThread& io_;
    std::atomic<ControllerState> busState_{ControllerState::unknown};
    QTimer* retry_ = nullptr;
    bool reopening_ = false;  // lost and not back yet: its failed attempts are not reported again
    std::string failure_;     // the last error of the device while it was being opened
    std::chrono::steady_clock::time_point attemptStarted_;

private:
    void RetryTick();
    void DrainSoon(std::chrono::milliseconds after);

    std::function<void()> onUp_;      // the open hand-shake, until the device is first up
    std::vector<CanFrame> draining_;  // taken from tx, written up to drainPos_
    std::size_t drainPos_ = 0;
    bool drainAgainPosted_ = false;
    std::optional<std::chrono::steady_clock::time_point> refusedSince_;  // the device refuses the frame at drainPos_ since then
};
