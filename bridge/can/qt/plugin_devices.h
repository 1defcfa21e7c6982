// The devices a Qt SerialBus plug-in lists that it can also make. A plug-in
// whose vendor library is missing may still list a device (Qt's TinyCAN
// plug-in lists can0.0 without its mhstcan library) that it then cannot
// create, let alone open: such a placeholder is no adapter, and none of
// that plug-in's devices is offered.
#pragma once

#include <QCanBusDeviceInfo>
#include <QList>
#include <QString>

// Any thread with an event loop of its own or none; the probe device is
// made and deleted on the caller's thread, never connected.
QList<QCanBusDeviceInfo> UsableDevices(const QString& plugin);
