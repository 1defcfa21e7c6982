// The Qt SerialBus backend on its own: the devices it lists and the ones
// it will not open. Its devices on this machine are whatever Qt's plug-ins
// find, so these tests open nothing that must be there.
#include <QCanBus>
#include <QCanBusDeviceInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "can/can_backend.h"
#include "can/device_id.h"
#include "can/qt/qt_devices.h"
#include "support/free_port.h"

namespace {

class QtCanBackend : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv(kCanDeviceVariable);
        SelectCanBackend(&QtCanBackendInstance());
        canInitializeLibrary();
    }
};

TEST_F(QtCanBackend, UnpinnedChannelsAreTheMachinesRealInterfacesOnly) {
    int real = 0;
    for (const QString& plugin : QCanBus::instance()->plugins()) {
        if (plugin == QLatin1String("virtualcan")) continue;
        real += static_cast<int>(QCanBus::instance()->availableDevices(plugin).size());
    }
    EXPECT_EQ(canOpenChannel(real, canOPEN_EXCLUSIVE), canERR_NOTFOUND) << "one past the last interface";
    EXPECT_EQ(canOpenChannel(-1, canOPEN_EXCLUSIVE), canERR_NOTFOUND);
    // Qt's TinyCAN plugin lists a device whether or not an adapter (and its
    // driver library) is there; opening it then fails like a missing one.
    if (!QCanBus::instance()->availableDevices(QStringLiteral("socketcan")).isEmpty())
        GTEST_SKIP() << "this machine has SocketCAN interfaces";
    EXPECT_LT(canOpenChannel(0, canOPEN_EXCLUSIVE), 0) << "no adapter, no channel 0";
}

struct BadPin {
    const char* name;
    const char* device;  // %d: a free port
    const char* why;     // part of the reason the backend gives
};

void PrintTo(const BadPin& c, std::ostream* os) { *os << c.name; }

class QtCanBackendPin : public QtCanBackend, public ::testing::WithParamInterface<BadPin> {};

TEST_P(QtCanBackendPin, ChannelZeroFailsWhenThePinnedDeviceCannotBeOpened) {
    char text[160];
    std::snprintf(text, sizeof text, GetParam().device, FreeTcpPort());
    setenv(kCanDeviceVariable, text, 1);
    EXPECT_LT(canOpenChannel(0, canOPEN_EXCLUSIVE), 0) << text;
    const std::string said = QtCanBackendInstance().OpenFailureText();
    EXPECT_NE(said.find(GetParam().why), std::string::npos) << said;
}

// Qt's own virtual bus plug-in buffers without bound: the virtual bus is a
// backend of its own, and through this one a virtual bus is not reached.
INSTANTIATE_TEST_SUITE_P(
    Pins, QtCanBackendPin,
    ::testing::Values(BadPin{"NoSuchSocketCanInterface", "socketcan:velmarnone0", ""},
                      BadPin{"QtsOwnVirtualBus", "virtualcan:tcp://127.0.0.1:%d/can0", "no backend here opens virtualcan"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
