// can-frame-player: puts frames on a CAN channel from a candump log or a
// synthetic drive, captures a channel to a candump log, and decodes a log
// offline (decode_command.h). See player_options.h for the command line and
// candump_log.h for the format. This is the program over Qt's CAN backends
// and our own (can/program_can_backend.h); main_canlib.cpp is the one over
// the CAN library on Windows.
#include <QCoreApplication>
#include <QLoggingCategory>

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "can/program_can_backend.h"
#include "exit_codes.h"
#include "player_program.h"
#include "standard_descriptors.h"

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnStopSignal(int) { g_stop.store(true); }

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // What it says on a closed standard error must not go into the log it
    // writes, or into Qt's event loop.
    if (!OpenClosedStandardDescriptors("can-frame-player")) return kExitIoError;
    int qtArgc = 1;
    std::optional<QCoreApplication> app;  // its destructor takes the device down cleanly
    PlayerBus bus;
    bus.registry = []() -> ChannelRegistry& { return ProgramCanBackend(); };
    bus.beforeOpen = [&] {
        InstallStopHandlers();
        app.emplace(qtArgc, argv);
        // Qt's CAN plugins report every connect and disconnect;
        // QT_LOGGING_RULES still turns them back on.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus*.info=false"));
    };
    return RunPlayer(std::vector<std::string>(argv + 1, argv + argc), bus, g_stop);
}
