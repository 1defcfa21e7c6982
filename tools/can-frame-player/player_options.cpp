/*
 * Turns the words after the program name into a PlayerOptions, or into a message saying why they
 * cannot be used. Two tables drive it: one maps the first word to a command and its bit, the other
 * says which commands take each option, so the parser is offered only the options of the command
 * at hand. ParseCommandLine hands each value to Store, and only when that has gone through does
 * CheckCommand judge operands and combinations. Both helpers answer with error text, where an
 * empty string means accepted.
 */
#include "player_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>

#include "command_line.h"

// The text is typed out by hand: command names, option names and the bit-rate limits do not follow
// kCommands, kOptions or the constants used in Store, so a change there has to be carried over
// here.
const char* const kPlayerHelp =
    "Usage: can-frame-player COMMAND [OPTION]... [LOG]\n"
    "Puts frames on a CAN bus from a candump log or a synthetic drive, and captures\n"
    "what a bus carries to a candump log.\n"
    "\n"
    "Commands:\n"
    "  play LOG [--device D] [--fast] [--loop] [--strict] [--seconds N] [RATES]\n"
    "                    replay a candump log at its own pace; malformed lines are\n"
    "                    reported and skipped; LOG may be a pipe (\"-\" or\n"
    "                    /dev/stdin), kept in memory for --strict and --loop;\n"
    "                    CAN FD frames go out as FD frames, and a device without\n"
    "                    CAN FD sends none\n"
    "  synth [--seconds N] (--out LOG | --device D [RATES]) [--loop]\n"
    "                    a synthetic drive (30 s cycle, all nine identifiers), into\n"
    "                    a log or onto the bus\n"
    "  capture [--device D] --out LOG [--seconds N] [--count N] [RATES]\n"
    "          [--listen-only]\n"
    "                    write what the bus carries to a candump log (CAN FD\n"
    "                    frames as candump writes them); an interface that is\n"
    "                    down is said and waited for\n"
    "  decode LOG --out FILE.csv\n"
    "                    run every frame of a log through Velmar's decoder: one CSV\n"
    "                    row per decoded frame (time stamp, identifier, the twelve\n"
    "                    signals as they stand after it), with a header row; the\n"
    "                    CAN FD frames it does not decode are counted\n"
    "  decode LOG --out FILE.csv --profile FILE [--choices]\n"
    "                    the same through a vehicle profile and its DBC: columns\n"
    "                    time,id, then Message.Signal for steering, palstance,\n"
    "                    throttle, brake and the record signals; one row per frame\n"
    "                    that updated one, with physical values (no full scale\n"
    "                    applied), a signal the frame lacks at its last value and\n"
    "                    empty before its first; FD frames with all their bytes;\n"
    "                    frames of no mapped message are counted; with --choices\n"
    "                    a cell holds the label of its signal's value table (VAL_)\n"
    "                    for the raw value where it has one, quoted as CSV wants\n"
    "  dbc FILE [--message NAME]\n"
    "                    list a DBC's messages (identifier, standard or extended,\n"
    "                    CAN FD, length, cycle time, sender, comment) and their\n"
    "                    signals (start bit, length, byte order, sign, factor,\n"
    "                    offset, range, unit, multiplexing, comment, value table),\n"
    "                    and the reader's warnings; --message: that one only\n"
    "  profile FILE      say what a vehicle profile maps: for each role its\n"
    "                    signal, unit, range and full scale, with a warning where\n"
    "                    a full scale lies outside its signal's range\n"
    "  help              show this help\n"
    "\n"
    "Options:\n"
    "  --device D     the CAN device, <plugin>:<interface>, e.g. socketcan:can0 or\n"
    "                 virtualcan:tcp://127.0.0.1:40001/can0; default $VELMAR_CAN_DEVICE,\n"
    "                 else channel 0 as Velmar sees it; on Windows canlib:N,\n"
    "                 channel N of the CAN library canlib32.dll (default canlib:0)\n"
    "  --out FILE     the log to write (synth, capture), the CSV (decode)\n"
    "  --fast         play as fast as the device takes frames\n"
    "  --loop         start again at the end (play, synth)\n"
    "  --strict       check the whole log first and send nothing if a line is bad (play)\n"
    "  --seconds N    stop after N seconds\n"
    "  --count N      stop after N frames (capture)\n"
    "  --bitrate N    set the controller to N bit/s (1 to 1000000) first; without\n"
    "                 it the device keeps the bit rate and link state it has\n"
    "  --data-bitrate N\n"
    "                 set CAN FD's data-phase bit rate to N bit/s first (1 to\n"
    "                 16000000); without it the device keeps its own\n"
    "  --profile FILE decode through this vehicle profile; one that cannot be used\n"
    "                 is said with FILE:LINE and exits with 64\n"
    "  --choices      labels instead of numbers where a value table has one (decode\n"
    "                 --profile)\n"
    "  --message NAME list this message only (dbc)\n"
    "  --listen-only  capture without taking part in traffic (no acknowledgements,\n"
    "                 no error frames); a device that cannot is not captured from\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "RATES stands for [--bitrate N] [--data-bitrate N]. Nothing changes a device's\n"
    "bit rate, link state or mode unless these options ask for it, and what they\n"
    "change is said and put back as it was found when the command ends.\n"
    "Options take their value as \"--seconds 5\" or \"--seconds=5\", before or after LOG.\n"
    "On a terminal, play, capture and decode show their progress on stderr.\n"
    "\n"
    "Exit status:\n"
    "  0   done (also when stopped by SIGINT or SIGTERM)\n"
    "  64  bad command line (decode: also a --profile that cannot be used, or an\n"
    "      --out that is the log, the profile or its DBC, by any name or link;\n"
    "      dbc: a --message the DBC lacks)\n"
    "  65  the log had malformed lines (skipped; with --strict nothing was sent),\n"
    "      or (decode) it held no frame; (dbc, profile) the file is refused,\n"
    "      said with FILE:LINE\n"
    "  66  the log cannot be read (or a pipe is too long to keep), or (dbc) the\n"
    "      DBC cannot be read\n"
    "  69  the CAN device cannot be opened, set up as asked (--bitrate,\n"
    "      --data-bitrate, --listen-only) or put back as found, or (capture) it\n"
    "      was down throughout\n"
    "  73  the output log cannot be created\n"
    "  74  frames could not be sent (CAN FD frames on a device without FD\n"
    "      included), or the output could not be written\n";

namespace {

// Each command is a bit; an option names the commands it belongs to.
enum : unsigned { kPlay = 1, kSynth = 2, kCapture = 4, kDecode = 8, kDbcList = 16, kProfileList = 32 };

// Ties the word typed by the user to the enum value stored in the options and to the bit that
// kOptions is tested against.
struct CommandName {
    const char* name;
    PlayerCommand command;
    unsigned bit;
};
// "help" has no row: ParsePlayerOptions answers it before the options are parsed. Names must
// differ, as the lookup keeps the last match.
constexpr CommandName kCommands[] = {
    {"play", PlayerCommand::kPlay, kPlay},
    {"synth", PlayerCommand::kSynth, kSynth},
    {"capture", PlayerCommand::kCapture, kCapture},
    {"decode", PlayerCommand::kDecode, kDecode},
    {"dbc", PlayerCommand::kDbc, kDbcList},
    {"profile", PlayerCommand::kProfile, kProfileList},
};

// Keys run on from 256, above the value of any single-byte character. A new key needs a row in
// kOptions and a case in Store; without the case Store would accept the option and keep nothing.
enum Key : int { kDevice = 256, kOut, kFast, kLoop, kStrict, kSeconds, kCount, kBitRate, kDataBitRate, kListenOnly, kProfile, kChoices, kMessage };

struct OptionRule {
    CommandOption option;
    // A mask of command bits. --seconds has kPlay | kSynth | kCapture, 1 + 2 + 4 = 7; decode is 8,
    // and 8 & 7 is 0, so decode is not offered it.
    unsigned commands;  // where the option is allowed
};
// The flag after the key is true for exactly those options whose case in Store reads `text`.
constexpr OptionRule kOptions[] = {
    {{"device", kDevice, true}, kPlay | kSynth | kCapture},
    {{"out", kOut, true}, kSynth | kCapture | kDecode},
    {{"fast", kFast, false}, kPlay},
    {{"loop", kLoop, false}, kPlay | kSynth},
    {{"strict", kStrict, false}, kPlay},
    {{"seconds", kSeconds, true}, kPlay | kSynth | kCapture},
    {{"count", kCount, true}, kCapture},
    {{"bitrate", kBitRate, true}, kPlay | kSynth | kCapture},
    {{"data-bitrate", kDataBitRate, true}, kPlay | kSynth | kCapture},
    {{"listen-only", kListenOnly, false}, kCapture},
    {{"profile", kProfile, true}, kDecode},
    {{"choices", kChoices, false}, kDecode},
    {{"message", kMessage, true}, kDbcList},
};

// A whole number from 1 to `max`; nullopt for anything else.
std::optional<std::uint32_t> BitsPerSecond(const std::string& text, std::uint32_t max) {
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a bad number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The first character must be a digit because strtoull by itself skips blanks and takes a
    // sign, and would wrap "-1" round to a huge value. `*end` catches trailing text: "500k" stops
    // at the k and is refused, while "500000" is read to its end.
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || v == 0 || v > max)
        return std::nullopt;
    // Nothing is lost in the cast, since v is at most `max`, itself 32 bits wide.
    return static_cast<std::uint32_t>(v);
}

// Called back by the parser for an option it has recognised. Gives "" when the value was stored,
// else the message for the user. Each case assigns, so a second call with the same key replaces
// the first value.
std::string Store(PlayerOptions& o, int key, const std::string& text) {
    switch (key) {
    case kDevice: o.device = text; break;
    case kOut: o.out = text; break;
    case kFast: o.fast = true; break;
    case kLoop: o.loop = true; break;
    case kStrict: o.strict = true; break;
    // The braces keep `end` and `v` local to this case; without them the jump to later labels
    // would cross their initialisation, which C++ forbids.
    case kSeconds: {
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // strtod also reads "inf" and "nan". A NaN would slip through both range comparisons, as
        // each is false for it, hence isfinite. The ceiling of 1e7 seconds keeps later conversions
        // in range: WriteSynthLog multiplies by 1e6, giving at most 1e13 microseconds in a 64-bit
        // integer.
        if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0 || v > 1e7)
            return "--seconds wants a positive number of seconds, not '" + text + "'";
        o.seconds = v;
        break;
    }
    case kCount: {
        errno = 0;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
        // strtoull does not fail on "-1" but returns 18446744073709551615, so a leading minus is
        // turned away by hand. Zero is refused too; the only upper limit is overflow, seen through
        // errno.
        if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v == 0)
            return "--count wants a positive whole number, not '" + text + "'";
        o.count = v;
        break;
    }
    case kBitRate:
        // A refused value leaves the optional empty, and that emptiness is what the next line
        // tests.
        o.bitRate = BitsPerSecond(text, kMaxBitRate);
        if (!o.bitRate) return "--bitrate wants bits per second, 1 to 1000000, not '" + text + "'";
        break;
    case kDataBitRate:
        o.dataBitRate = BitsPerSecond(text, kMaxDataBitRate);
        if (!o.dataBitRate) return "--data-bitrate wants bits per second, 1 to 16000000, not '" + text + "'";
        break;
    case kListenOnly: o.listenOnly = true; break;
    case kProfile: o.profile = text; break;
    case kChoices: o.choices = true; break;
    case kMessage: o.message = text; break;
    }
    return {};
}

// What a command wants of its operands and of the options together; "" when
// the command line is whole.
std::string CheckCommand(PlayerOptions& o, const std::vector<std::string>& operands) {
    // Runs after all options are stored, so the order in which they were typed does not matter. It
    // also moves the operand to its place in the options.
    switch (o.command) {
    case PlayerCommand::kPlay:
        if (operands.size() != 1) return "play wants exactly one LOG";
        o.log = operands[0];
        break;
    case PlayerCommand::kSynth:
        if (!operands.empty()) return "synth takes no file name; write to a log with --out LOG";
        // Equal has_value() results mean both were given or neither was; exactly one must be.
        if (o.out.has_value() == o.device.has_value()) return "synth wants either --out LOG or --device D";
        // RunSynthOnBus takes loop as leave to run past its default single cycle. WriteSynthLog
        // does not look at it, so it is refused with --out even when --seconds is given as well.
        if (o.out && o.loop) return "--loop would make an endless log; give --seconds instead";
        if (o.out && (o.bitRate || o.dataBitRate)) return "--bitrate and --data-bitrate are for a --device";
        break;
    case PlayerCommand::kCapture:
        // RunCapture dereferences `out` without testing it and relies on this check. The device
        // may be left out here.
        if (!operands.empty() || !o.out) return "capture wants --out LOG and no other file name";
        break;
    case PlayerCommand::kDecode:
        if (operands.size() != 1 || !o.out) return "decode wants one LOG and --out FILE.csv";
        if (o.choices && !o.profile) return "--choices wants --profile FILE (Velmar's own decoder has no value tables)";
        o.log = operands[0];
        break;
    case PlayerCommand::kDbc:
        if (operands.size() != 1) return "dbc wants one DBC file";
        // dbc and profile put their operand in `file`, not in `log` as play and decode do.
        o.file = operands[0];
        break;
    case PlayerCommand::kProfile:
        if (operands.size() != 1) return "profile wants one profile file";
        o.file = operands[0];
        break;
    case PlayerCommand::kHelp:
    case PlayerCommand::kVersion:
        break;
    }
    return {};
}

}  // namespace

// Expects the arguments without the program name. `ok` is set only on the paths that succeed;
// after an error the options may be partly filled, because Store writes to them during the parse.
ParsedPlayerOptions ParsePlayerOptions(const std::vector<std::string>& args) {
    ParsedPlayerOptions r;
    PlayerOptions& o = r.options;
    if (args.empty()) {
        r.error = "no command given";
        return r;
    }
    const std::string& first = args[0];
    // A lone "-" does not count as an option, so it is reported as an unknown command, whereas
    // "--version" goes on to the parser.
    const bool optionFirst = first.size() > 1 && first[0] == '-';
    const CommandName* command = nullptr;
    for (const CommandName& c : kCommands)
        if (first == c.name) command = &c;
    // The command keeps the value PlayerOptions starts with, and words after "help" are not looked
    // at.
    if (first == "help") {
        r.ok = true;
        return r;
    }
    if (command == nullptr && !optionFirst) {
        r.error = "unknown command '" + first + "'";
        return r;
    }

    // Before a command only --help and --version are understood.
    std::vector<CommandOption> options;
    // With no command the list stays empty.
    for (const OptionRule& rule : kOptions)
        if (command != nullptr && (rule.commands & command->bit) != 0) options.push_back(rule.option);
    // The command word is dropped; when there is none, args[0] is itself an option and has to
    // stay.
    const std::vector<std::string> rest(args.begin() + (command != nullptr ? 1 : 0), args.end());
    if (command != nullptr) o.command = command->command;
    // The last argument words the context for the parser's messages: "of play", or "before a
    // command".
    const ParsedCommandLine parsed =
        ParseCommandLine(rest, options, [&o](int key, const std::string& value) { return Store(o, key, value); },
                         command != nullptr ? std::string("of ") + command->name : std::string("before a command"));
    switch (parsed.outcome) {
    // Replaces the command set above. CheckCommand is not run on this path, so "play --help" needs
    // no LOG.
    case CommandLineOutcome::kHelp:
        o.command = PlayerCommand::kHelp;
        break;
    case CommandLineOutcome::kVersion:
        o.command = PlayerCommand::kVersion;
        break;
    case CommandLineOutcome::kError:
        r.error = parsed.error;
        return r;
    case CommandLineOutcome::kRun:
        // The arguments began with an option and the parser found nothing wrong, but there is
        // still nothing to run; CheckCommand must not go by a command nobody chose.
        if (command == nullptr) {
            r.error = "no command given";
            return r;
        }
        if (std::string error = CheckCommand(o, parsed.operands); !error.empty()) {
            r.error = error;
            return r;
        }
        break;
    }
    r.ok = true;
    return r;
}
