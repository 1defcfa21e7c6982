#include "can/qt/qt_devices.h"

#include <QCanBus>
#include <QCanBusDeviceInfo>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "can/channel_registry.h"
#include "can/device_id.h"
#include "can/qt/plugin_devices.h"
#include "can/qt/qt_channel_device.h"
#include "can/qtio/io_devices.h"

namespace {

// Qt's own virtual bus plug-in buffers without bound: the virtual bus is
// the backend of its own (can/virtualbus/), and this one never opens it.
constexpr const char* kQtVirtualBusPlugin = "virtualcan";

class QtDeviceFactory;
QtDeviceFactory& Instance();

// The callers' side is IoDevices'; what each channel does on the I/O thread
// is QtChannelDevice's. This adds the adapters and the watch over the
// SocketCAN interfaces.
class QtDeviceFactory final : public IoDevices {
public:
    QtDeviceFactory() : IoDevices("velmar.can.io", "the CAN I/O thread", &QtDeviceFactory::ShutdownAtAppExit) {}

    // Every plugin Qt SerialBus may have but its virtual bus: a registry
    // asks this factory last.
    bool Serves(std::string_view plugin) const override { return plugin != kQtVirtualBusPlugin; }

    std::vector<CanDeviceId> Adapters() override {
        if (!EnsureRunning()) return {};
        return io_.Run([this] { return RealInterfaces(); }).value_or(std::vector<CanDeviceId>{});
    }

    // Called from the QCoreApplication's destructor: the devices go down on
    // their own thread, before the plugins' statics are destroyed at exit.
    static void ShutdownAtAppExit() { Instance().Shutdown(); }

private:
    // --- I/O thread from here on ---

    void OnThreadStart() override {
        linkWatch_ = new QTimer(io_.Context());
        linkWatch_->setInterval(IoChannel::kRetryIntervalMs);
        QObject::connect(linkWatch_, &QTimer::timeout, io_.Context(), [this] { WatchLinks(); });
        linkWatch_->start();
    }

    std::shared_ptr<IoChannel> MakeChannel(const CanDeviceId& pin) override {
        return std::make_shared<QtChannelDevice>(pin, io_);
    }

    void OnShutdown() override {
        if (linkWatch_) linkWatch_->stop();
    }

    // Channel numbers go to adapters only. Virtual buses (Qt's own, a
    // kernel's vcan or vxcan) are reached by pinning them: a replay bus that
    // happens to be set up must never stand in for a missing adapter, nor
    // move the adapters' numbers. Nor is a placeholder its plug-in lists
    // but cannot make (plugin_devices.h).
    std::vector<CanDeviceId> RealInterfaces() const {
        std::vector<CanDeviceId> found;
        QCanBus* bus = QCanBus::instance();
        for (const QString& plugin : bus->plugins()) {
            if (plugin == QLatin1String(kQtVirtualBusPlugin)) continue;
            for (const QCanBusDeviceInfo& info : UsableDevices(plugin)) {
                if (info.isVirtual()) continue;
                found.push_back({plugin.toStdString(), info.name().toStdString()});
            }
        }
        return found;
    }

    void WatchLinks() {
        for (const std::shared_ptr<IoChannel>& ch : Published()) static_cast<QtChannelDevice&>(*ch).WatchLink();
    }

    QTimer* linkWatch_ = nullptr;  // lives on the I/O thread
};

QtDeviceFactory& Instance() {
    static QtDeviceFactory* const instance = new QtDeviceFactory;  // never destroyed: threads may still call in at exit
    return *instance;
}

}  // namespace

DeviceFactory& QtDevices() { return Instance(); }

ChannelRegistry& QtCanBackendInstance() {
    static ChannelRegistry* const registry = new ChannelRegistry({&Instance()});  // never destroyed, as its factory
    return *registry;
}
