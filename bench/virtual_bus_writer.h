// What the virtual-bus benches share: channel 0 put on the bus, and a child
// process that writes frames onto it at a steady pace.
#pragma once

#include <QCoreApplication>
#include <QLoggingCategory>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "can/can_backend.h"
#include "can/device_id.h"
#include "can/virtualbus/virtual_bus_devices.h"

// Channel 0 (as VELMAR_CAN_DEVICE pins it), at 500 kbit/s and on bus.
inline canHandle OpenOnBus() {
    const canHandle h = canOpenChannel(0, canOPEN_EXCLUSIVE);
    if (h >= 0) {
        canSetBusParams(h, canBITRATE_500K, 0, 0, 0, 0, 0);
        canBusOn(h);
    }
    return h;
}

// The writer child of a bench: joins `device`, then writes `count` frames of
// `id`, `rate` a second, frame i's bytes filled by fill(i, data), and waits
// until they have gone out. Exit status 0, 1 when the bus cannot be opened.
template <class Fill>
int RunPacedWriter(const char* program, const std::string& device, std::uint32_t id, long long count, double rate,
                   Fill fill) {
    using namespace std::chrono_literals;
    setenv(kCanDeviceVariable, device.c_str(), 1);
    int argc = 1;
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus*.info=false"));
    SelectCanBackend(&VirtualBusCanBackend());
    canInitializeLibrary();
    const canHandle h = OpenOnBus();
    if (h < 0) return 1;
    std::this_thread::sleep_for(200ms);  // let the reader's side settle
    const auto period = std::chrono::nanoseconds(static_cast<long long>(1e9 / rate));
    auto next = std::chrono::steady_clock::now();
    for (long long i = 0; i < count; ++i) {
        next += period;
        std::this_thread::sleep_until(next);
        std::uint8_t data[8] = {};
        fill(i, data);
        canWrite(h, static_cast<std::int32_t>(id), data, 8, 0);
    }
    VirtualBusCanBackend().FinishSending(h, 1000ms);
    return 0;
}
