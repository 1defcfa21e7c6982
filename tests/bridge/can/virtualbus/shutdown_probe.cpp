// A program as Velmar runs the CAN layer: a reader thread waits in
// canReadWait on the pinned channel while frames arrive; at SIGTERM the main
// thread destroys the QCoreApplication (which stops the virtual bus
// backend) with the reader still inside the layer, then ends the reader and
// exits 0.
#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "can/can_backend.h"
#include "can/virtualbus/virtual_bus_devices.h"

namespace {
std::atomic<bool> g_stop{false};
extern "C" void OnStop(int) { g_stop.store(true); }
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, OnStop);
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    SelectCanBackend(&VirtualBusCanBackend());
    canInitializeLibrary();
    const canHandle h = canOpenChannel(0, canOPEN_EXCLUSIVE);
    if (h < 0) return 3;
    canBusOn(h);
    std::atomic<bool> readerStop{false};
    std::atomic<unsigned long> frames{0};
    std::thread reader([&] {
        while (!readerStop.load()) {
            CanFrameEntry e;
            if (canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 50) == canOK) frames.fetch_add(1);
        }
    });
    std::fprintf(stderr, "reading\n");
    while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app.reset();  // the reader is still in canReadWait
    readerStop.store(true);
    reader.join();
    return 0;
}
