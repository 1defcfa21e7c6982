// can-frame-player on Windows: the program of main.cpp over the CAN
// library canlib32.dll (can/canlib/canlib_backend.h), with no Qt. Devices
// are the library's channels, canlib:0, canlib:1, ...; channel 0 is
// canlib:0 unless --device names another. VELMAR_CAN_DEVICE is the
// library's business, as for Velmar.exe (our stand-in library reads it).
#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "can/backend_device_factory.h"
#include "can/canlib/canlib_backend.h"
#include "player_program.h"

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Ctrl+C or Ctrl+Break in the console (the runtime calls this on a thread
// of its own).
extern "C" void OnStopSignal(int) { g_stop.store(true); }

ChannelRegistry& LibraryRegistry() {
    // Never destroyed: the library may still call back at exit.
    static ChannelRegistry* registry =
        new ChannelRegistry(std::make_unique<BackendDeviceFactory>(CanlibBackendInstance(), "canlib"));
    return *registry;
}

}  // namespace

int main(int argc, char** argv) {
    PlayerBus bus;
    bus.registry = LibraryRegistry;
    bus.beforeOpen = [] {
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGBREAK, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
    };
    bus.channelZero = CanDeviceId{"canlib", "0"};
    return RunPlayer(std::vector<std::string>(argv + 1, argv + argc), bus, g_stop);
}
