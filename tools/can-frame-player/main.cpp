// can-frame-player: puts frames on a CAN channel from a candump log or a
// synthetic drive, captures a channel to a candump log, and decodes a log
// offline (decode_command.h). See player_options.h for the command line and
// candump_log.h for the format.
#include <QCoreApplication>
#include <QLoggingCategory>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "can/can_backend.h"
#include "can/device_id.h"
#include "can/program_can_backend.h"
#include "channel_setup.h"
#include "command_line.h"
#include "decode_command.h"
#include "exit_codes.h"
#include "player_commands.h"
#include "player_options.h"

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

// The name a log line carries for the open channel: its bus ("can0").
std::string InterfaceLabel(canHandle handle) {
    const std::string bus = ProgramCanBackend().BusName(handle);
    return bus.empty() ? std::string("can0") : bus;
}

// The device in full, for the user ("virtualcan tcp://127.0.0.1:40001/can0").
std::string DeviceLabel(canHandle handle) {
    const std::string device = ProgramCanBackend().Describe(handle);
    return device.empty() ? InterfaceLabel(handle) : device;
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedPlayerOptions parsed = ParsePlayerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        SayCommandLineError(kPlayerProgram, parsed.error);
        return kExitUsage;
    }
    const PlayerOptions& o = parsed.options;
    if (o.command == PlayerCommand::kHelp || o.command == PlayerCommand::kVersion) {
        ParsedCommandLine answer;
        answer.outcome = o.command == PlayerCommand::kHelp ? CommandLineOutcome::kHelp : CommandLineOutcome::kVersion;
        return FinishCommandLine(answer, kPlayerProgram, kPlayerHelp, kExitUsage);
    }
    if (o.command == PlayerCommand::kSynth && o.out) return WriteSynthLog(o);
    if (o.command == PlayerCommand::kDecode) return RunDecode(o);
    PlayLog log;
    if (o.command == PlayerCommand::kPlay) {
        // Under --strict, all or nothing: a bad line anywhere means no frame goes out.
        if (const int opened = log.Open(o.log, o.strict, o.loop); opened != kExitOk) return opened;
    }
    if (o.device) {
        const std::optional<CanDeviceId> device = ParseCanDeviceId(*o.device);
        if (!device) {
            SayCommandLineError(kPlayerProgram, "--device '" + *o.device + "' is not <plugin>:<interface>");
            return kExitUsage;
        }
        ProgramCanBackend().Pin(*device);
    }

    InstallStopHandlers();
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);  // its destructor takes the device down cleanly
    // Qt's CAN plugins report every connect and disconnect; QT_LOGGING_RULES
    // still turns them back on.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus*.info=false"));
    SelectCanBackend(&ProgramCanBackend());
    canInitializeLibrary();
    const canHandle handle = canOpenChannel(0, canOPEN_EXCLUSIVE);
    if (handle < 0) {
        const std::vector<std::string> tried = ProgramCanBackend().OpenCandidates();
        const std::string why = ProgramCanBackend().OpenFailureText();
        std::fprintf(stderr, "can-frame-player: cannot open %s: %s (status %d)\n",
                     tried.size() == 1 ? tried.front().c_str() : "CAN channel 0",
                     why.empty() ? CanStatusText(handle) : why.c_str(), handle);
        return kExitUnavailable;
    }
    ChannelRegistry& registry = ProgramCanBackend();
    if (const int ready = SetUpChannel(o, registry, handle, DeviceLabel(handle)); ready != kExitOk) return ready;

    switch (o.command) {
    case PlayerCommand::kPlay:
        return RunPlay(o, log, registry, handle, g_stop);
    case PlayerCommand::kSynth:
        return RunSynthOnBus(o, registry, handle, g_stop);
    case PlayerCommand::kCapture:
        return RunCapture(o, registry, handle, InterfaceLabel(handle), DeviceLabel(handle), g_stop);
    case PlayerCommand::kDecode:
    case PlayerCommand::kHelp:
    case PlayerCommand::kVersion:
        break;
    }
    return kExitOk;
}
