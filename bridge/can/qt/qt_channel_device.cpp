#include "can/qt/qt_channel_device.h"

#include <QCanBus>
#include <QCanBusFrame>
#include <QLoggingCategory>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>

#include <utility>

#include "can/qt/bus_status.h"
#include "can/qt/device_setup.h"
#include "can/qt/frame_convert.h"
#include "can/qt/kernel_link.h"
#include "can/qtio/qt_io_thread.h"

namespace {

Q_LOGGING_CATEGORY(lcCan, "velmar.can", QtWarningMsg)

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDeviceSendSlack = 64;          // frames a device may hold in its own send queue
constexpr std::int64_t kStampTrustUs = 60'000'000;  // a device's time stamp further off than this is not taken
constexpr const char* kSocketCanPlugin = "socketcan";

std::int64_t RealTimeUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

canStatus QtChannelDevice::Connect() {
    QString error;
    QCanBusDevice* device = QCanBus::instance()->createDevice(QString::fromStdString(pin_.plugin),
                                                              QString::fromStdString(pin_.interface), &error);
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
    device->setParent(io_.Context());
    bool fd;
    if (Kernel()) {
        // What was asked before the device went (a reopen) comes first: FD
        // mode changes the link's MTU.
        if (bitRate.load() != 0 || dataBitRate.load() != 0)
            kernelLink_.Configure(pin_.interface, bitRate.load(), dataBitRate.load());
        const std::optional<KernelLinkState> link = KernelLink(pin_.interface);
        if (!LeaveKernelBusAsFound(*device, link && link->fd)) {
            failure_ = Key() + ": Qt's plug-in keeps a bit rate of its own, which would change the bus's: not opened";
            if (!reopening_) qCWarning(lcCan, "%s", failure_.c_str());
            delete device;
            return canERR_NOT_SUPPORTED;
        }
        fd = link && link->fd;
    } else {
        if (const std::uint32_t rate = bitRate.load(); rate != 0)
            device->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(rate));
        if (const std::uint32_t rate = dataBitRate.load(); rate != 0) {
            device->setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(true));
            device->setConfigurationParameter(QCanBusDevice::DataBitRateKey, QVariant(rate));
        }
        fd = true;
    }
    fd_.store(fd && device->configurationParameter(QCanBusDevice::CanFdKey).toBool());
    device_ = device;
    attemptStarted_ = Clock::now();
    QObject::connect(device, &QCanBusDevice::framesReceived, io_.Context(), [this] { Receive(); });
    QObject::connect(
        device, &QCanBusDevice::stateChanged, io_.Context(),
        [self = SharedAs<QtChannelDevice>()](QCanBusDevice::CanBusDeviceState state) { self->OnState(state); });
    QObject::connect(device, &QCanBusDevice::errorOccurred, io_.Context(),
                     [self = SharedAs<QtChannelDevice>()](QCanBusDevice::CanBusError e) { self->OnError(e); });
    if (!device->connectDevice()) {
        failure_ = device->errorString().toStdString();
        if (!reopening_) qCWarning(lcCan, "%s: %s", Key().c_str(), qPrintable(device->errorString()));
        DropDevice();
        return canERR_NOCHANNELS;
    }
    if (device->state() == QCanBusDevice::ConnectedState) {
        up.store(true);
        reopening_ = false;
        LookAtBus();
    }
    linkIndex_.reset();
    if (Kernel()) linkIndex_ = KernelLinkIndex(pin_.interface);
    return canOK;
}

bool QtChannelDevice::Kernel() const { return pin_.plugin == kSocketCanPlugin; }

void QtChannelDevice::WatchLink() {
    if (!linkIndex_ || !up.load() || !io_.Running()) return;
    if (KernelLinkIndex(pin_.interface) != linkIndex_) {
        Lost("went away");
        return;
    }
    FollowKernelFd();
}

// The link's MTU changes while it is down, and when FD mode is set: the
// device takes FD frames once the link carries them (and keeps them on; a
// classic link sends it none).
void QtChannelDevice::FollowKernelFd() {
    if (device_ == nullptr || !Kernel()) return;
    const std::optional<KernelLinkState> link = KernelLink(pin_.interface);
    if (!link) return;
    const bool on = device_->configurationParameter(QCanBusDevice::CanFdKey).toBool();
    if (link->fd && !on && !Configure(QCanBusDevice::CanFdKey, QVariant(true)) && !saidNoFd_) {
        saidNoFd_ = true;
        qCWarning(lcCan, "%s: FD frames would not arrive: the device refuses CanFdKey", Key().c_str());
    }
    fd_.store(link->fd && device_->configurationParameter(QCanBusDevice::CanFdKey).toBool());
}

QObject* QtChannelDevice::TakeDevice() {
    if (device_ == nullptr) return nullptr;
    QObject::disconnect(device_, nullptr, io_.Context(), nullptr);
    return std::exchange(device_, nullptr);
}

void QtChannelDevice::OnState(QCanBusDevice::CanBusDeviceState state) {
    if (state == QCanBusDevice::ConnectedState) {
        up.store(true);
        reopening_ = false;
        LookAtBus();
        CameUp();
        return;
    }
    if (state == QCanBusDevice::UnconnectedState) WentDown();
}

void QtChannelDevice::OnError(QCanBusDevice::CanBusError error) {
    if (Opening() && device_) failure_ = device_->errorString().toStdString();  // still opening: why it fails
    // A read or connection error on a device that was up means it is gone
    // (unplugged, interface removed). Write errors are counted per frame; a
    // full controller queue is not a lost device.
    const bool fatal = error == QCanBusDevice::ReadError || error == QCanBusDevice::ConnectionError;
    if (fatal && up.load() && io_.Running()) Lost("failed");
}

// Sets a parameter on the device: whether the device took it (no
// configuration error, and it reads back as set).
bool QtChannelDevice::Configure(QCanBusDevice::ConfigurationKey key, const QVariant& value) {
    bool refused = false;
    const QMetaObject::Connection watch = QObject::connect(
        device_, &QCanBusDevice::errorOccurred, io_.Context(),
        [&refused](QCanBusDevice::CanBusError e) { refused |= e == QCanBusDevice::ConfigurationError; });
    device_->setConfigurationParameter(key, value);
    QObject::disconnect(watch);
    const QVariant now = device_->configurationParameter(key);
    const bool same = value.typeId() == QMetaType::Bool ? now.toBool() == value.toBool() : now.toUInt() == value.toUInt();
    return !refused && same;
}

canStatus QtChannelDevice::ApplyBitRate() {
    const std::uint32_t rate = bitRate.load();
    if (device_ == nullptr) return canOK;  // applied when the device comes back
    if (Kernel()) return ApplyKernelRates();
    // Plugins that have no bit rate or may not set it
    // (SocketCAN without privileges) leave the channel as it runs.
    return Configure(QCanBusDevice::BitRateKey, QVariant(rate)) ? canOK : canERR_NOT_SUPPORTED;
}

canStatus QtChannelDevice::ApplyDataBitRate() {
    const std::uint32_t rate = dataBitRate.load();
    if (device_ == nullptr) return canOK;  // applied when the device comes back
    if (Kernel()) return ApplyKernelRates();
    const bool taken =
        Configure(QCanBusDevice::CanFdKey, QVariant(true)) && Configure(QCanBusDevice::DataBitRateKey, QVariant(rate));
    fd_.store(device_->configurationParameter(QCanBusDevice::CanFdKey).toBool());
    return taken ? canOK : canERR_NOT_SUPPORTED;
}

canStatus QtChannelDevice::ApplyKernelRates() {
    const std::uint32_t rate = bitRate.load(), dataRate = dataBitRate.load();
    if (rate == 0 && dataRate == 0) return canOK;  // nothing asked: the link stays as it was set up
    const canStatus status = kernelLink_.Configure(pin_.interface, rate, dataRate);
    FollowKernelFd();  // FD mode makes the MTU CANFD_MTU: FD frames at once
    return status;
}

canStatus QtChannelDevice::PutBackController(std::string& found) {
    const canStatus status = kernelLink_.PutBack(pin_.interface, found);
    if (status == canOK) {  // and asks nothing of it from here on
        bitRate.store(0);
        dataBitRate.store(0);
    }
    return status;
}

// Asked on this thread only (the plug-in may ask its driver), never on a
// reader's: Health hands out what was seen last. A SocketCAN link that is
// down is stopped, as the native backend has it (Qt's plug-in says
// "unknown" of a stopped controller).
void QtChannelDevice::LookAtBus() {
    if (device_ != nullptr && up.load() && Kernel()) {
        if (const std::optional<KernelLinkState> link = KernelLink(pin_.interface); link && !link->up) {
            busState_.store(ControllerState::stopped);
            return;
        }
    }
    const bool tells = device_ != nullptr && up.load() && device_->hasBusStatus();
    busState_.store(tells ? ControllerStateOf(device_->busStatus()) : ControllerState::unknown);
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
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - io_.Epoch()).count());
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
        if (!ToCanFrame(frame, stampUs, r.frame)) {
            burst_.pop_back();
            NotTaken(frame);
        }
    }
    rx.PushBurst(burst_.data(), burst_.size());
}

// A frame the CAN layer has no form for (Qt's invalid or unknown frames,
// an FD remote frame, a length of neither kind): not delivered, but
// counted, said on stderr the first time, and kept as the channel's warning.
void QtChannelDevice::NotTaken(const QCanBusFrame& frame) {
    if (notTaken_.fetch_add(1) == 0)
        qCWarning(lcCan, "%s: a frame of no form the CAN layer has (Qt's type %d, %d bytes%s) was not delivered",
                  Key().c_str(), static_cast<int>(frame.frameType()), static_cast<int>(frame.payload().size()),
                  frame.hasFlexibleDataRateFormat() ? ", FD" : "");
}

std::string QtChannelDevice::Warning() const {
    const std::uint64_t n = notTaken_.load();
    if (n == 0) return std::string();
    return std::to_string(n) + (n == 1 ? " frame" : " frames") + " of no form the CAN layer has not delivered";
}

bool QtChannelDevice::Connecting() const {
    return device_ != nullptr && device_->state() == QCanBusDevice::ConnectingState;
}

bool QtChannelDevice::HasRoom() const { return device_->framesToWrite() < kDeviceSendSlack; }

bool QtChannelDevice::Put(const CanFrame& frame) {
    if (!device_->writeFrame(ToQCanBusFrame(frame))) return false;
    written.fetch_add(1);
    return true;
}

bool QtChannelDevice::Flushed() {
    if (!NothingQueued()) return false;
    if (device_ == nullptr) return true;
    return device_->framesToWrite() == 0;
}

void QtChannelDevice::StopDeviceReceiving() {
    if (device_) QObject::disconnect(device_, &QCanBusDevice::framesReceived, io_.Context(), nullptr);
}

void QtChannelDevice::DisconnectDevice() { device_->disconnectDevice(); }

bool QtChannelDevice::DeviceUnconnected() const { return device_->state() == QCanBusDevice::UnconnectedState; }
