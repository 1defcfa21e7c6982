// The callers' side of a backend whose channels live on an I/O thread of
// its own (qt_io_thread.h, io_channel.h): the hand-shake of an open with
// the thread, the channels' calls from the callers' threads (Write queues
// and wakes the drain, FinishSending waits with patience, SetBitRate), the
// list of open channels and the shutdown over them. The Qt SerialBus and
// the virtual-bus factories are this with a channel of their own.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "can/device_factory.h"
#include "can/qtio/io_channel.h"
#include "can/qtio/qt_io_thread.h"

class IoDevices : public DeviceFactory {
public:
    void Start() override { EnsureRunning(); }
    OpenedDevice Open(const CanDeviceId& device) override;

    // Called from the QCoreApplication's destructor (through the `atExit`
    // given to the constructor): the devices go down on their own thread.
    // Reception ends; what canWrite has accepted goes out first (for a while
    // at most); then each device is asked to disconnect, and is deleted.
    void Shutdown();

    // The channels' calls, from any thread.
    canStatus SetBitRate(IoChannel& ch, std::uint32_t bitsPerSecond);
    canStatus SetDataBitRate(IoChannel& ch, std::uint32_t bitsPerSecond);
    std::vector<std::string> ControllerChanges(IoChannel& ch);
    canStatus PutBackController(IoChannel& ch, std::string& found);
    // The channel's health with the controller state last seen; the I/O
    // thread looks again for the next call (the caller never waits for it).
    ChannelHealth Health(IoChannel& ch, ChannelHealth health);
    canStatus Write(IoChannel& ch, const CanFrame& frame);
    SendCounters FinishSending(IoChannel& ch, std::chrono::milliseconds timeout);
    // A channel its registry let go of: it goes on the I/O thread.
    void Close(const std::shared_ptr<IoChannel>& ch);

protected:
    // `threadName` names the I/O thread; `threadWords` it in words, for an
    // open it does not answer ("the CAN I/O thread").
    IoDevices(const char* threadName, const char* threadWords, void (*atExit)())
        : io_(threadName), threadWords_(threadWords), atExit_(atExit) {}

    bool EnsureRunning();
    std::vector<std::shared_ptr<IoChannel>> Published();

    // --- hooks, on the I/O thread ---

    // Runs first on the thread, before any open.
    virtual void OnThreadStart() {}
    // A new channel for the device, not yet opened.
    virtual std::shared_ptr<IoChannel> MakeChannel(const CanDeviceId& pin) = 0;
    // The first step of the shutdown, before reception ends.
    virtual void OnShutdown() {}
    // The last step of the shutdown, after every device is deleted.
    virtual void AfterShutdown() {}

    QtIoThread io_;

private:
    using OpenWait = IoOpen<IoChannel>;

    void StartOpen(const std::shared_ptr<OpenWait>& wait, const CanDeviceId& pin);
    void CompleteOpen(OpenWait& wait, const std::shared_ptr<IoChannel>& ch);
    void FailOpen(const std::shared_ptr<std::shared_ptr<OpenWait>>& pending, const std::shared_ptr<IoChannel>& ch,
                  canStatus status);
    void Publish(const std::shared_ptr<IoChannel>& ch);
    void Unpublish(const std::shared_ptr<IoChannel>& ch);
    // On the thread: whether `done` holds for every open channel.
    template <class F>
    bool AllChannels(F done);

    const char* const threadWords_;
    void (*const atExit_)();
    std::mutex mutex_;                                   // guards published_
    std::vector<std::shared_ptr<IoChannel>> published_;  // the open channels
};
