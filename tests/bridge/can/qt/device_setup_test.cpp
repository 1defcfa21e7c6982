// A Qt SerialBus device of a kernel SocketCAN interface, as it is set up
// before it connects. The device here stands in for Qt's SocketCAN plug-in,
// which starts every device with a bit rate of its own and applies every
// key it holds when it connects: what it holds at that moment is what the
// bus would get.
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QVariant>

#include <gtest/gtest.h>

#include <optional>

#include "can/qt/device_setup.h"

namespace {

class PluginLikeDevice : public QCanBusDevice {
public:
    explicit PluginLikeDevice(bool keepsRate = false) : keepsRate_(keepsRate) {
        QCanBusDevice::setConfigurationParameter(BitRateKey, QVariant(500000));
        QCanBusDevice::setConfigurationParameter(CanFdKey, QVariant(false));
    }
    void setConfigurationParameter(ConfigurationKey key, const QVariant& value) override {
        if (keepsRate_ && key == BitRateKey && !value.isValid()) return;
        QCanBusDevice::setConfigurationParameter(key, value);
    }
    bool writeFrame(const QCanBusFrame&) override { return false; }
    QString interpretErrorFrame(const QCanBusFrame&) override { return {}; }

    std::optional<QVariant> rateAtConnect, fdAtConnect;

protected:
    bool open() override {
        rateAtConnect = configurationParameter(BitRateKey);
        fdAtConnect = configurationParameter(CanFdKey);
        setState(ConnectedState);
        return true;
    }
    void close() override { setState(UnconnectedState); }

private:
    const bool keepsRate_;
};

TEST(QtKernelDeviceSetup, ConnectsWithNoBitRateAndFdFramesAsTheLinkCarriesThem) {
    for (const bool linkFd : {false, true}) {
        PluginLikeDevice device;
        ASSERT_TRUE(LeaveKernelBusAsFound(device, linkFd));
        ASSERT_TRUE(device.connectDevice());
        ASSERT_TRUE(device.rateAtConnect && device.fdAtConnect);
        EXPECT_FALSE(device.rateAtConnect->isValid())
            << "the plug-in would set " << device.rateAtConnect->toUInt() << " bit/s on the link";
        EXPECT_FALSE(device.configurationKeys().contains(QCanBusDevice::BitRateKey));
        EXPECT_EQ(device.fdAtConnect->toBool(), linkFd) << "link carries FD: " << linkFd;
    }
}

TEST(QtKernelDeviceSetup, ADeviceThatKeepsItsOwnBitRateIsNotToConnect) {
    PluginLikeDevice device(/*keepsRate=*/true);
    EXPECT_FALSE(LeaveKernelBusAsFound(device, false));
}

}  // namespace
