// dbc-probe [--by-position] FILE.dbc: decodes frames read from stdin with
// every signal of the DBC, for the reference tests. A frame line is "ID EXT
// HEXBYTES" (ID in hex, EXT 1 for an extended identifier, the data as hex
// digits, "-" for none); for each one line goes out: the signals the frame
// yields as Message.Signal=value (--by-position: N=value, N the signal's
// place in its message from 0), blank-separated. Exit 1 when the DBC is
// refused (the error on stderr), 2 on a bad frame line. The reader's
// warnings go to stderr.
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vehicle/frame_lookup.h"
#include "vehicle/profile.h"

int main(int argc, char** argv) {
    const bool byPosition = argc == 3 && std::string(argv[1]) == "--by-position";
    if (argc != 2 && !byPosition) {
        std::fprintf(stderr, "usage: dbc-probe [--by-position] FILE.dbc < frames\n");
        return 2;
    }
    if (byPosition) argv[1] = argv[2];
    std::string text, error;
    vehicle::Dbc dbc;
    if (!vehicle::ReadTextFile(argv[1], vehicle::kMaxDbcBytes, "DBC file", text, error) ||
        !vehicle::ParseDbc(text, argv[1], dbc, error)) {
        std::fprintf(stderr, "dbc-probe: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& w : dbc.warnings) std::fprintf(stderr, "dbc-probe: warning: %s\n", w.c_str());
    std::vector<vehicle::SignalTarget> targets;
    std::vector<std::string> names;
    for (std::size_t m = 0; m < dbc.messages.size(); ++m)
        for (std::size_t s = 0; s < dbc.messages[m].signals.size(); ++s) {
            targets.push_back({m, s});
            names.push_back(byPosition ? std::to_string(s) : dbc.messages[m].name + "." + dbc.messages[m].signals[s].name);
        }
    vehicle::FrameLookup lookup;
    if (!lookup.Build(dbc, targets, error)) {
        std::fprintf(stderr, "dbc-probe: %s\n", error.c_str());
        return 1;
    }
    std::vector<vehicle::SlotValue> out(lookup.MaxValuesPerFrame());
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string idText, hex;
        int extended = 0;
        if (!(in >> idText >> extended >> hex) || (hex != "-" && hex.size() % 2 != 0) || hex.size() > 128) {
            std::fprintf(stderr, "dbc-probe: bad frame line '%s'\n", line.c_str());
            return 2;
        }
        CanFrame f;
        f.id = static_cast<std::uint32_t>(std::stoul(idText, nullptr, 16));
        f.flags = extended ? canMSG_EXT : canMSG_STD;
        if (hex != "-") {
            f.dlc = static_cast<std::uint32_t>(hex.size() / 2);
            for (std::uint32_t i = 0; i < f.dlc; ++i)
                f.data[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        }
        if (f.dlc > 8) f.flags |= canFDMSG_FDF;
        const std::size_t n = lookup.Decode(f, out.data());
        std::string result;
        for (std::size_t i = 0; i < n; ++i) {
            char value[64];
            std::snprintf(value, sizeof value, "%.17g", out[i].value);
            if (!result.empty()) result += ' ';
            result += names[out[i].slot] + "=" + value;
        }
        std::printf("%s\n", result.c_str());
    }
    return 0;
}
