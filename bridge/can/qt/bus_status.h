// Qt SerialBus's bus status as the controller state the status line shows.
#pragma once

#include <QCanBusDevice>

#include "can/channel_health.h"

// Good: error-active, Warning: warning, Error: error-passive, BusOff:
// bus-off; Unknown (and anything else) unknown.
constexpr ControllerState ControllerStateOf(QCanBusDevice::CanBusStatus status) {
    switch (status) {
        case QCanBusDevice::CanBusStatus::Good: return ControllerState::errorActive;
        case QCanBusDevice::CanBusStatus::Warning: return ControllerState::errorWarning;
        case QCanBusDevice::CanBusStatus::Error: return ControllerState::errorPassive;
        case QCanBusDevice::CanBusStatus::BusOff: return ControllerState::busOff;
        case QCanBusDevice::CanBusStatus::Unknown: break;
    }
    return ControllerState::unknown;
}
