#include "player_program.h"

#include <cstdio>

#include "can/can_backend.h"
#include "channel_setup.h"
#include "command_line.h"
#include "dbc_listing.h"
#include "decode_command.h"
#include "exit_codes.h"
#include "player_commands.h"
#include "player_options.h"

namespace {

// The name a log line carries for the open channel: its bus ("can0").
std::string InterfaceLabel(ChannelRegistry& registry, canHandle handle) {
    // Falls back to a fixed name so that the interface field of a captured line is not left empty.
    const std::string bus = registry.BusName(handle);
    return bus.empty() ? std::string("can0") : bus;
}

// The device in full, for the user ("virtualcan tcp://127.0.0.1:40001/can0").
std::string DeviceLabel(ChannelRegistry& registry, canHandle handle) {
    const std::string device = registry.Describe(handle);
    return device.empty() ? InterfaceLabel(registry, handle) : device;
}

}  // namespace

int RunPlayer(const std::vector<std::string>& args, const PlayerBus& bus, const std::atomic<bool>& stop) {
    const ParsedPlayerOptions parsed = ParsePlayerOptions(args);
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
    if (o.command == PlayerCommand::kDbc) return RunDbcListing(o);
    if (o.command == PlayerCommand::kProfile) return RunProfileListing(o);
    PlayLog log;
    if (o.command == PlayerCommand::kPlay) {
        // Under --strict, all or nothing: a bad line anywhere means no frame goes out.
        if (const int opened = log.Open(o.log, o.strict, o.loop); opened != kExitOk) return opened;
    }
    std::optional<CanDeviceId> device = bus.channelZero;
    if (o.device) {
        device = ParseCanDeviceId(*o.device);
        if (!device) {
            SayCommandLineError(kPlayerProgram, "--device '" + *o.device + "' is not <plugin>:<interface>");
            return kExitUsage;
        }
    }
    if (bus.beforeOpen) bus.beforeOpen();
    ChannelRegistry& registry = bus.registry();
    if (device) registry.Pin(*device);
    SelectCanBackend(&registry);
    canInitializeLibrary();
    const canHandle handle = canOpenChannel(0, canOPEN_EXCLUSIVE);
    if (handle < 0) {
        const std::vector<std::string> tried = registry.OpenCandidates();
        const std::string why = registry.OpenFailureText();
        std::fprintf(stderr, "can-frame-player: cannot open %s: %s (status %d)\n",
                     tried.size() == 1 ? tried.front().c_str() : "CAN channel 0",
                     why.empty() ? CanStatusText(handle) : why.c_str(), handle);
        return kExitUnavailable;
    }
    const std::string label = DeviceLabel(registry, handle);
    int code = SetUpChannel(o, registry, handle, label);
    if (code == kExitOk) {
        switch (o.command) {
        case PlayerCommand::kPlay:
            code = RunPlay(o, log, registry, handle, stop);
            break;
        case PlayerCommand::kSynth:
            code = RunSynthOnBus(o, registry, handle, stop);
            break;
        case PlayerCommand::kCapture:
            code = RunCapture(o, registry, handle, InterfaceLabel(registry, handle), label, stop);
            break;
        case PlayerCommand::kDecode:
        case PlayerCommand::kDbc:
        case PlayerCommand::kProfile:
        case PlayerCommand::kHelp:
        case PlayerCommand::kVersion:
            break;
        }
    }
    // Done, failed or stopped (SIGINT, SIGTERM): a controller changed for
    // this run is put back as it was found.
    return PutBackChannel(registry, handle, label, code);
}
