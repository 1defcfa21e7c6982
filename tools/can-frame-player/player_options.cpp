#include "player_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char* const kPlayerUsage =
    "usage:\n"
    "  can-frame-player play LOG [--device D] [--fast] [--loop] [--strict] [--seconds N]\n"
    "      replay a candump log at its own pace (--fast: as fast as possible);\n"
    "      malformed lines are reported and skipped, --strict sends nothing if any is bad;\n"
    "      LOG may be a pipe (/dev/stdin), kept in memory for --strict and --loop\n"
    "  can-frame-player synth [--seconds N] (--out LOG | --device D) [--loop]\n"
    "      a synthetic drive (30 s cycle, all nine identifiers), into a log or onto the bus\n"
    "  can-frame-player capture [--device D] --out LOG [--seconds N] [--count N]\n"
    "      write what the bus carries to a candump log\n"
    "  can-frame-player decode LOG --out FILE.csv\n"
    "      run every frame of a log through the bridge's decoder: one CSV row per decoded frame\n"
    "D is <plugin>:<interface>, e.g. socketcan:can0 or virtualcan:tcp://127.0.0.1:40001/can0;\n"
    "it defaults to $VELMAR_CAN_DEVICE, else channel 0 as the bridge sees it.\n"
    "exit codes: 0 done, 64 usage, 65 malformed log lines, 66 log unreadable (or a pipe too long to keep),\n"
    "            69 device cannot be opened, 73 output cannot be created, 74 send/write failures\n";

namespace {

enum : unsigned { kPlay = 1, kSynth = 2, kCapture = 4, kDecode = 8 };

struct CommandName {
    const char* name;
    PlayerCommand command;
    unsigned bit;
};
constexpr CommandName kCommands[] = {
    {"play", PlayerCommand::kPlay, kPlay},
    {"synth", PlayerCommand::kSynth, kSynth},
    {"capture", PlayerCommand::kCapture, kCapture},
    {"decode", PlayerCommand::kDecode, kDecode},
};

enum class Value { kNone, kText, kSeconds, kCount };

struct OptionRule {
    const char* name;
    Value value;
    unsigned commands;  // where the option is allowed
};
constexpr OptionRule kOptions[] = {
    {"--device", Value::kText, kPlay | kSynth | kCapture},
    {"--out", Value::kText, kSynth | kCapture | kDecode},
    {"--fast", Value::kNone, kPlay},
    {"--loop", Value::kNone, kPlay | kSynth},
    {"--strict", Value::kNone, kPlay},
    {"--seconds", Value::kSeconds, kPlay | kSynth | kCapture},
    {"--count", Value::kCount, kCapture},
};

bool Store(PlayerOptions& o, const std::string& name, const std::string& text, std::string& error) {
    if (name == "--device") o.device = text;
    else if (name == "--out") o.out = text;
    else if (name == "--seconds") {
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0 || v > 1e7) {
            error = "--seconds wants a positive number of seconds, not '" + text + "'";
            return false;
        }
        o.seconds = v;
    } else if (name == "--count") {
        errno = 0;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v == 0) {
            error = "--count wants a positive whole number, not '" + text + "'";
            return false;
        }
        o.count = v;
    }
    return true;
}

}  // namespace

ParsedPlayerOptions ParsePlayerOptions(const std::vector<std::string>& args) {
    ParsedPlayerOptions r;
    PlayerOptions& o = r.options;
    if (args.empty()) {
        r.error = "no command given";
        return r;
    }
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        r.ok = true;
        return r;
    }
    const CommandName* command = nullptr;
    for (const CommandName& c : kCommands)
        if (args[0] == c.name) command = &c;
    if (command == nullptr) {
        r.error = "unknown command '" + args[0] + "'";
        return r;
    }
    o.command = command->command;
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            positional.push_back(a);
            continue;
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& opt : kOptions)
            if (a == opt.name) rule = &opt;
        if (rule == nullptr || (rule->commands & command->bit) == 0) {
            r.error = "'" + a + "' is not an option of " + command->name;
            return r;
        }
        if (rule->value == Value::kNone) {
            if (a == "--fast") o.fast = true;
            if (a == "--loop") o.loop = true;
            if (a == "--strict") o.strict = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            r.error = a + " needs a value";
            return r;
        }
        if (!Store(o, a, args[++i], r.error)) return r;
    }

    switch (o.command) {
    case PlayerCommand::kPlay:
        if (positional.size() != 1) {
            r.error = "play wants exactly one LOG";
            return r;
        }
        o.log = positional[0];
        break;
    case PlayerCommand::kSynth:
        if (!positional.empty()) {
            r.error = "synth takes no file name; write to a log with --out LOG";
            return r;
        }
        if (o.out.has_value() == o.device.has_value()) {
            r.error = "synth wants either --out LOG or --device D";
            return r;
        }
        if (o.out && o.loop) {
            r.error = "--loop would make an endless log; give --seconds instead";
            return r;
        }
        break;
    case PlayerCommand::kCapture:
        if (!positional.empty() || !o.out) {
            r.error = "capture wants --out LOG and no other file name";
            return r;
        }
        break;
    case PlayerCommand::kDecode:
        if (positional.size() != 1 || !o.out) {
            r.error = "decode wants one LOG and --out FILE.csv";
            return r;
        }
        o.log = positional[0];
        break;
    case PlayerCommand::kHelp:
        break;
    }
    r.ok = true;
    return r;
}
