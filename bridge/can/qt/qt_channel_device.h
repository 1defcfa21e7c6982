// One open channel of the Qt backend as its I/O thread keeps it
// (io_channel.h has the queues, the reopening and the drain): the Qt
// device, the link watch of a SocketCAN interface, the bit rate, and
// reception into the receive queue.
#pragma once

#include <QCanBusDevice>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "can/qt/kernel_link.h"
#include "can/qtio/io_channel.h"

class QtChannelDevice final : public IoChannel {
public:
    using IoChannel::IoChannel;

    // As the device's CanFdKey is set (by SetDataBitRate, else the plug-in's
    // own default), once it is made; a SocketCAN device's as its link
    // carries FD frames (its MTU is CANFD_MTU), and then it takes them.
    bool CarriesFd() const override { return fd_.load(); }
    std::string Warning() const override;

    // --- I/O thread only ---

    // A SocketCAN channel whose interface is gone, or was replaced by a new
    // one of the same name, is lost like an unplugged adapter; one whose
    // link came to carry FD frames takes them.
    void WatchLink();
    // A SocketCAN interface's rates are set through the kernel as the
    // native backend sets them, never through the device (kernel_link.h).
    canStatus ApplyBitRate() override;
    // CanFdKey on and DataBitRateKey: canERR_NOT_SUPPORTED when the plug-in
    // refuses them (some take them only while unconnected; then the next
    // reopen has them).
    canStatus ApplyDataBitRate() override;
    // The device's busStatus(), where it has one.
    void LookAtBus() override;
    std::vector<std::string> ControllerChanges() override { return kernelLink_.Changes(); }
    canStatus PutBackController(std::string& found) override;
    bool Flushed() override;

private:
    canStatus Connect() override;
    QObject* TakeDevice() override;
    void StopDeviceReceiving() override;
    void DisconnectDevice() override;
    bool DeviceUnconnected() const override;
    bool HasDevice() const override { return device_ != nullptr; }
    bool Connecting() const override;
    bool HasRoom() const override;
    bool Put(const CanFrame& frame) override;

    bool Kernel() const;  // a kernel SocketCAN interface, through Qt's plug-in
    canStatus ApplyKernelRates();
    void FollowKernelFd();
    void NotTaken(const QCanBusFrame& frame);
    void OnState(QCanBusDevice::CanBusDeviceState state);
    void OnError(QCanBusDevice::CanBusError error);
    void Receive();
    bool Configure(QCanBusDevice::ConfigurationKey key, const QVariant& value);

    QCanBusDevice* device_ = nullptr;
    KernelLinkKeeper kernelLink_;         // SocketCAN: the rates asked, and how the controller was found
    std::optional<unsigned> linkIndex_;  // SocketCAN: the kernel interface the device is bound to
    std::vector<ReceivedFrame> burst_;   // a turn's frames on their way into rx
    std::atomic<bool> fd_{false};
    bool saidNoFd_ = false;                 // the device refused FD frames, said once
    std::atomic<std::uint64_t> notTaken_{0};  // frames received of no form the CAN layer has
};
