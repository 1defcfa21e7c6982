#include "can/qt/plugin_devices.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <memory>

QList<QCanBusDeviceInfo> UsableDevices(const QString& plugin) {
    QCanBus* bus = QCanBus::instance();
    QString error;
    QList<QCanBusDeviceInfo> listed = bus->availableDevices(plugin, &error);
    if (listed.isEmpty()) return listed;
    // A missing library fails every device of the plug-in alike: one probe
    // tells for all of them.
    const std::unique_ptr<QCanBusDevice> probe(bus->createDevice(plugin, listed.front().name(), &error));
    if (probe == nullptr) return {};
    return listed;
}
