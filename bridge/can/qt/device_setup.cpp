#include "can/qt/device_setup.h"

#include <QVariant>

bool LeaveKernelBusAsFound(QCanBusDevice& device, bool linkCarriesFd) {
    // An invalid value unsets a key: the device then applies none.
    device.setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant());
    device.setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(linkCarriesFd));
    return !device.configurationParameter(QCanBusDevice::BitRateKey).isValid();
}
