// Qt's bus status as the controller state of a channel's health.
#include <gtest/gtest.h>

#include "can/qt/bus_status.h"

namespace {

TEST(QtBusStatus, BecomesTheControllerState) {
    using S = QCanBusDevice::CanBusStatus;
    // The last row casts 99, which no named status has, to show that a value outside the known
    // ones comes out as unknown instead of passing for a healthy bus.
    const struct {
        S status;
        ControllerState state;
    } cases[] = {
        {S::Good, ControllerState::errorActive},   {S::Warning, ControllerState::errorWarning},
        {S::Error, ControllerState::errorPassive}, {S::BusOff, ControllerState::busOff},
        {S::Unknown, ControllerState::unknown},    {static_cast<S>(99), ControllerState::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(ControllerStateOf(c.status), c.state) << static_cast<int>(c.status);
}

}  // namespace
