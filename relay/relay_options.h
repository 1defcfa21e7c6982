// What velmar-relay is told: the mode, the DDS domain, topic and peers, from
// the command line and an optional config file (the command line wins).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace relay {

enum class Mode { Send, Receive };

struct Peer {
    std::string host;  // a name or an IPv4 address
    int port = 0;      // 0: Cyclone's own discovery ports
};

struct Options {
    Mode mode = Mode::Send;
    int domain = 0;
    std::string topic = "VelmarDrivingInputs";
    std::vector<Peer> peers;      // empty: multicast discovery
    std::string interface;        // empty: Cyclone picks one
    int deadlineMs = 50;          // the receiver calls the link silent after this
    bool reliable = false;        // best effort unless asked (see relay_dds.h)
};

// What the command line asks for: run with `options`, or print `text` and
// leave with `exitCode` (help and version on stdout with 0, errors on
// stderr with 2).
struct Parsed {
    std::optional<Options> options;
    std::string text;
    int exitCode = 0;
    std::vector<std::string> warnings;  // for stderr, one line each, before running
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // DDS or the shared record refused
inline constexpr int kExitUsage = 2;    // bad command line or config file

Parsed ParseCommandLine(int argc, char** argv);

// "host[:port],host[:port],..."; false with `error` set when malformed.
bool ParsePeerList(const std::string& text, std::vector<Peer>& peers, std::string& error);

// A config file is a small text file: larger ones are refused unread.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// Applies "key = value" lines (# starts a comment) to `options`; false with
// `error` ("FILE:LINE: why") on the first bad line. A key set on two lines:
// the later wins, with a warning that names both.
bool ApplyConfigText(const std::string& text, const std::string& fileName, Options& options, std::string& error,
                     std::vector<std::string>* warnings = nullptr);

// Reads a config file into `text`: a regular file of at most kMaxConfigBytes,
// opened without waiting (a FIFO or a device is refused, never read). false
// with `error` (one line) otherwise.
bool ReadConfigFile(const std::string& path, std::string& text, std::string& error);

std::string HelpText();

}  // namespace relay
