// The player's command line: a command, then its options and operands
// (kPlayerHelp has them all, with the exit codes).
//
//   can-frame-player play LOG [--device D] [--fast] [--loop] [--strict] [--seconds N] [RATES]
//   can-frame-player synth [--seconds N] (--out LOG | --device D [RATES]) [--loop]
//   can-frame-player capture [--device D] --out LOG [--seconds N] [--count N] [RATES] [--listen-only]
//   can-frame-player decode LOG --out FILE.csv [--profile FILE [--choices]]
//   can-frame-player dbc FILE [--message NAME]
//   can-frame-player profile FILE
//   can-frame-player help | --help | -h | --version
//
// D is <plugin>:<interface> as in VELMAR_CAN_DEVICE, which is also the
// default; with neither, channel 0 as the bridge sees it is used. RATES are
// [--bitrate N] [--data-bitrate N]: without them the controller keeps the
// rates it runs at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class PlayerCommand { kPlay, kSynth, kCapture, kDecode, kDbc, kProfile, kHelp, kVersion };

struct PlayerOptions {
    PlayerCommand command = PlayerCommand::kHelp;
    std::string log;                     // play, decode: the log to read
    std::optional<std::string> out;      // synth, capture: the log to write; decode: the CSV
    std::optional<std::string> device;   // --device
    bool fast = false;                   // play: as fast as the device takes frames
    bool loop = false;                   // play, synth: start again at the end
    bool strict = false;                 // play: check the whole log first, send nothing if a line is bad
    std::optional<double> seconds;       // stop after this long
    std::optional<std::uint64_t> count;  // capture: stop after this many frames
    std::optional<std::uint32_t> bitRate;      // --bitrate: bits per second; none: leave it
    std::optional<std::uint32_t> dataBitRate;  // --data-bitrate: CAN FD's data phase; none: leave it
    bool listenOnly = false;                   // capture: take no part in traffic (no acknowledgements)
    std::optional<std::string> profile;        // decode: through this vehicle profile, not Velmar's decoder
    bool choices = false;                      // decode --profile: value tables' labels for numbers
    std::string file;                          // dbc, profile: the file to list
    std::optional<std::string> message;        // dbc: only this message
};

inline constexpr std::uint32_t kMaxBitRate = 1'000'000;
inline constexpr std::uint32_t kMaxDataBitRate = 16'000'000;

struct ParsedPlayerOptions {
    bool ok = false;
    PlayerOptions options;
    std::string error;  // when !ok: one line, without the program's name
};

// `args` are the words after the program's name.
ParsedPlayerOptions ParsePlayerOptions(const std::vector<std::string>& args);

inline constexpr const char* kPlayerProgram = "can-frame-player";
extern const char* const kPlayerHelp;
