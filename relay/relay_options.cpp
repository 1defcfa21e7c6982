/*
 * Turns the command line and an optional config file into an Options value, or into a text and an
 * exit status. Both sources go through ApplySetting, so a key meets the same checks wherever it is
 * given. ParseCommandLine gathers the options first, applies the file, lays the gathered settings
 * over it and last compares the peer ports with the final domain. The first error ends the work
 * with status 2, while a doubtful peer port only adds a warning.
 */
#include "relay_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "command_line.h"
#include "config_lines.h"

namespace relay {
namespace {

// Takes plain decimal digits alone, so a sign, a blank or "0x10" is refused, while "007" gives 7.
// `out` is written before the range check, so its value counts only when the result is true.
bool ParseInt(const std::string& text, long low, long high, long& out) {
    if (text.empty() || text.size() > 12) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out >= low && out <= high;
}

// Compares ranges instead of calling isalnum, which depends on the locale and is undefined for
// negative char values.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ValidTopic(const std::string& t) {
    if (t.empty() || t.size() > 200 || !(IsAlnum(t[0]) || t[0] == '_') || (t[0] >= '0' && t[0] <= '9')) return false;
    for (const char c : t)
        if (!IsAlnum(c) && c != '_' && c != '/') return false;
    return true;
}

// Checks the form of the name, not whether such an interface exists. 15 characters plus the ending
// null fill IFNAMSIZ, which is 16 on Linux.
bool ValidInterface(const std::string& n) {
    if (n.empty() || n.size() > 15) return false;
    for (const char c : n)
        if (!IsAlnum(c) && c != '_' && c != '.' && c != '-' && c != '@') return false;
    return true;
}

// Checks the spelling alone, by the same rule for names and dotted addresses; nothing is looked
// up. Dots may only separate parts, so ".a", "a." and "a..b" are refused.
bool ValidHost(const std::string& h) {
    if (h.empty() || h.size() > 253 || h.front() == '.' || h.back() == '.' || h.front() == '-') return false;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const char c = h[i];
        if (!IsAlnum(c) && c != '.' && c != '-') return false;
        if (c == '.' && i + 1 < h.size() && h[i + 1] == '.') return false;
    }
    return true;
}

std::string Shown(const std::string& s, std::size_t limit = 60) { return ShownText(s, limit); }

std::string Trim(const std::string& s) { return TrimBlanks(s); }

// One setting, from the command line or a config line. false with `error`.
bool ApplySetting(const std::string& key, const std::string& value, Options& o, std::string& error) {
    // Each branch checks the whole value before it touches `o`, so a refused value leaves the
    // options as they were. An accepted one replaces what an earlier call set, which is how the
    // command line wins over the file.
    long n = 0;
    if (key == "domain") {
        // 232 is the last domain whose discovery ports fit into 16 bits: 7400 + 250 * 232 + 10 +
        // 40 = 65450, while domain 233 would begin at 65660.
        if (!ParseInt(value, 0, 232, n)) {
            error = "domain must be a whole number from 0 to 232, not '" + Shown(value) + "'";
            return false;
        }
        o.domain = static_cast<int>(n);
    } else if (key == "topic") {
        if (!ValidTopic(value)) {
            error = "topic '" + Shown(value) + "' is not a valid name (letters, digits, '_' and '/', not starting with a digit)";
            return false;
        }
        o.topic = value;
    } else if (key == "peers") {
        // Parsed into a local list, because ParsePeerList clears its output and may fail halfway.
        // The new list replaces the old one; peers from the file and the command line are not
        // merged.
        std::vector<Peer> peers;
        if (!ParsePeerList(value, peers, error)) return false;
        o.peers = std::move(peers);
    } else if (key == "interface") {
        if (!ValidInterface(value)) {
            error = "interface '" + Shown(value) + "' is not a network interface name";
            return false;
        }
        o.interface = value;
    } else if (key == "deadline-ms") {
        // The floor equals the 20 ms deadline that the writer offers; a reader asking for less
        // would not be matched with it.
        if (!ParseInt(value, 20, 60000, n)) {
            error = "deadline-ms must be a whole number of milliseconds from 20 to 60000, not '" + Shown(value) + "'";
            return false;
        }
        o.deadlineMs = static_cast<int>(n);
    } else if (key == "reliability") {
        if (value != "best-effort" && value != "reliable") {
            error = "reliability must be best-effort or reliable, not '" + Shown(value) + "'";
            return false;
        }
        o.reliable = value == "reliable";
    } else {
        error = "unknown setting '" + Shown(key) + "' (domain, topic, peers, interface, deadline-ms, reliability)";
        return false;
    }
    return true;
}

// Cyclone's default port mapping: a participant's unicast discovery port is
// 7400 + 250 * domain + 10 + 2 * its participant index (indices 0 to 20 with
// the relay's configuration, cyclone_config.cpp).
constexpr int kPortBase = 7400, kDomainGain = 250, kUnicastOffset = 10, kMaxParticipantIndex = 20;

void WarnOfPeerPorts(const Options& o, std::vector<std::string>& warnings) {
    // Domain 0 gives 7410 to 7450 and domain 7 gives 9160 to 9200, in steps of two.
    const int first = kPortBase + kDomainGain * o.domain + kUnicastOffset;
    const int last = first + 2 * kMaxParticipantIndex;
    for (const Peer& p : o.peers) {
        // Port 0 means that the entry named no port, so there is nothing to compare. An odd
        // distance from `first` falls between two participants' discovery ports.
        if (p.port == 0 || (p.port >= first && p.port <= last && (p.port - first) % 2 == 0)) continue;
        const std::string peer = "peer '" + p.host + ":" + std::to_string(p.port) + "'";
        // Works back from the port to a domain and an offset. For 9162, 9162 - 7400 = 1762: the
        // domain is 1762 / 250 = 7 and the offset 1762 % 250 - 10 = 2, the port of participant
        // index 1 in domain 7.
        const int off = (p.port - kPortBase) % kDomainGain - kUnicastOffset;
        const int domain = (p.port - kPortBase) / kDomainGain;
        const std::string ours = "domain " + std::to_string(o.domain) + " (" + std::to_string(first) + ", " +
                                 std::to_string(first + 2) + ", ... " + std::to_string(last) +
                                 ", or the host alone)";
        // A port that fits another domain gets a message naming that domain. 7500 has offset 90,
        // past the 40 of the last index, so it fits none and gets the plain message.
        if (p.port >= kPortBase && off >= 0 && off <= 2 * kMaxParticipantIndex && off % 2 == 0 && domain <= 232)
            warnings.push_back(peer + " is a discovery port of domain " + std::to_string(domain) + ", not " +
                               std::to_string(o.domain) + ": the two sides may find each other late or never; use a port of " +
                               ours);
        else
            warnings.push_back(peer + " is not a discovery port of " + ours);
    }
}

constexpr const char* kProgram = "velmar-relay";

// The one line every tool gives for a bad command line.
Parsed Error(const std::string& message) {
    // Empty options mean that there is nothing to run, only a text to print.
    return {std::nullopt, std::string(kProgram) + ": " + message + "; try '" + kProgram + " --help'\n", kExitUsage, {}};
}

}  // namespace

// Splits at commas, so "a, b:7410" gives a with port 0 and b with port 7410. Success is possible
// only at an entry with no comma after it; an empty text or a trailing comma therefore ends in the
// empty-entry error. On failure `peers` holds the entries before the bad one.
bool ParsePeerList(const std::string& text, std::vector<Peer>& peers, std::string& error) {
    peers.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (item.empty()) {
            error = "peer list '" + Shown(text) + "' has an empty entry (expected host[:port],host[:port],...)";
            return false;
        }
        Peer p;
        // The split is at the first colon, so any further one lands in the port text: "fe80::1"
        // yields the port ":1", which ParseInt refuses with the message that mentions IPv6. With
        // no colon, substr takes the whole entry as the host.
        const std::size_t colon = item.find(':');
        p.host = item.substr(0, colon);
        if (colon != std::string::npos) {
            long port = 0;
            if (!ParseInt(item.substr(colon + 1), 1, 65535, port)) {
                error = "peer '" + Shown(item) + "' has a bad port (expected 1 to 65535; IPv6 addresses are not supported)";
                return false;
            }
            p.port = static_cast<int>(port);
        }
        if (!ValidHost(p.host)) {
            error = "peer '" + Shown(item) + "' is not a host name or IPv4 address";
            return false;
        }
        peers.push_back(p);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool ApplyConfigText(const std::string& text, const std::string& fileName, Options& options, std::string& error,
                     std::vector<std::string>* warnings) {
    // Lends ApplySetting to the shared line reader, which leaves the meaning of keys and values to
    // this function.
    const auto apply = [&options](const std::string& key, const std::string& value, int, std::string& why) {
        return ApplySetting(key, value, options, why);
    };
    return ForEachConfigLine(text, fileName, apply, error, warnings);
}

// `error` must be empty on entry, because the checks after fstat take any text in it for a
// failure. After a failed read, `text` may hold the part read so far.
bool ReadConfigFile(const std::string& path, std::string& text, std::string& error) {
    const std::string name = "config file '" + Shown(path, 200) + "'";
    if (path.empty()) {
        error = "the config file name is empty";
        return false;
    }
    // O_NONBLOCK: opening a FIFO does not wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd == -1) {
        error = "cannot read " + name + " (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    // The checks look at the open descriptor, not the path, so they concern the very file that is
    // read below even if the path is replaced meanwhile.
    bool ok = fstat(fd, &st) == 0;
    if (!ok) error = "cannot read " + name + " (" + std::strerror(errno) + ")";
    else if (S_ISDIR(st.st_mode)) error = name + " is a directory";
    else if (!S_ISREG(st.st_mode)) error = name + " is not a regular file";
    else if (static_cast<std::uintmax_t>(st.st_size) > kMaxConfigBytes)
        error = name + " is larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB";
    // Folds the file type and size checks into `ok`; when one has failed, the read loop is skipped
    // and control still reaches close.
    ok = error.empty();
    text.clear();
    // One byte more than allowed tells a file that grew after fstat.
    char buffer[4096];
    // The size is tested before each append, so `text` never passes the limit: 65536 bytes are
    // accepted, and one more is an error. A read interrupted by a signal is simply tried again.
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + name + " (" + std::strerror(errno) + ")";
            ok = false;
        } else if (text.size() + static_cast<std::size_t>(n) > kMaxConfigBytes) {
            error = name + " is larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB";
            ok = false;
        } else {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok;
}

// Defaults and ranges are written out by hand here, so a change to Options or to the limits in
// ApplySetting needs the same change in this text.
std::string HelpText() {
    return "Usage: velmar-relay send|receive [OPTION]...\n"
           "Carries the driving inputs between two machines over DDS (Eclipse Cyclone DDS).\n"
           "\n"
           "  send     on the vehicle's machine: reads the shared record \"ucwinroadwithcan\"\n"
           "           (as a reader; it never creates or writes it) every 0.5 ms and publishes\n"
           "           the three inputs whenever they change, and at least every 10 ms\n"
           "  receive  on the simulator's machine: creates the record as the bridge does and\n"
           "           writes every sample into it; on link loss the record keeps the last values\n"
           "\n"
           "Options (a config file's lines are 'key = value' with the long names below;\n"
           "the command line wins over the file):\n"
           "  -d, --domain ID          DDS domain id, 0 to 232 (default 0)\n"
           "  -t, --topic NAME         DDS topic (default VelmarDrivingInputs)\n"
           "  -p, --peers LIST         host[:port],... to discover by unicast; multicast is then\n"
           "                           off (default: multicast discovery)\n"
           "  -i, --interface NAME     network interface to use (default: Cyclone's choice)\n"
           "  --deadline-ms MS         receive: no sample for MS ms means the link is silent\n"
           "                           (20 or more; default 50)\n"
           "  --reliability KIND       best-effort (default) or reliable; a reliable receiver\n"
           "                           takes no samples from a best-effort sender\n"
           "  -c, --config FILE        read settings from FILE\n"
           "  -h, --help               print this help and exit\n"
           "  --version                print the version and exit\n"
           "\n"
           "Options take their value as \"--domain 7\" or \"--domain=7\", short ones as \"-d 7\".\n"
           "\n"
           "Both modes print a status line once a second. SIGINT or SIGTERM stops them.\n"
           "\n"
           "Exit status:\n"
           "  0  stopped by a signal\n"
           "  1  DDS or the shared record refused (the reason is printed)\n"
           "  2  bad command line or config file\n";
}

Parsed ParseCommandLine(int argc, char** argv) {
    // Long-only options take keys above the letters.
    enum : int { kDeadlineKey = 256, kReliabilityKey };
    static const CommandOption kOptions[] = {
        {"domain", 'd', true},
        {"topic", 't', true},
        {"peers", 'p', true},
        {"interface", 'i', true},
        {"deadline-ms", kDeadlineKey, true},
        {"reliability", kReliabilityKey, true},
        {"config", 'c', true},
    };
    // Settings wait here until the config file has been applied. With "domain = 3" in the file and
    // -d 7 on the command line the result is 7, whether -d stands before or after --config.
    std::vector<std::pair<std::string, std::string>> settings;
    std::string configPath;
    // Kept apart from the path, so that an empty file name is refused by ReadConfigFile instead of
    // passing for no config file at all.
    bool configGiven = false;
    const auto take = [&](int key, const std::string& value) -> std::string {
        switch (key) {
            case 'd': settings.emplace_back("domain", value); break;
            case 't': settings.emplace_back("topic", value); break;
            case 'p': settings.emplace_back("peers", value); break;
            case 'i': settings.emplace_back("interface", value); break;
            case kDeadlineKey: settings.emplace_back("deadline-ms", value); break;
            case kReliabilityKey: settings.emplace_back("reliability", value); break;
            case 'c':
                configPath = value;
                configGiven = true;
                break;
            default: break;
        }
        return {};
    };
    // Skips the program name. With argc 0 it adds nothing, since a range starting at argv + 1
    // would begin past its own end.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParsedCommandLine line = ::ParseCommandLine(args, kOptions, take);
    switch (line.outcome) {
        case CommandLineOutcome::kHelp: return {std::nullopt, HelpText(), kExitOk, {}};
        case CommandLineOutcome::kVersion: return {std::nullopt, VersionLine(kProgram) + "\n", kExitOk, {}};
        case CommandLineOutcome::kError: return Error(line.error);
        case CommandLineOutcome::kRun: break;
    }
    if (line.operands.empty()) return Error("say 'send' or 'receive'");
    const std::string& mode = line.operands[0];
    if (line.operands.size() > 1) return Error("unexpected argument '" + line.operands[1] + "'");

    Options o;
    // The mode is settled before the config file is opened, so a mistyped mode is reported first,
    // whatever the file holds.
    if (mode == "send") o.mode = Mode::Send;
    else if (mode == "receive") o.mode = Mode::Receive;
    else return Error("unknown mode '" + mode + "' (send or receive)");

    std::string error;
    std::vector<std::string> warnings;
    if (configGiven) {
        std::string text;
        if (!ReadConfigFile(configPath, text, error)) return Error(error);
        if (!ApplyConfigText(text, configPath, o, error, &warnings)) return Error(error);
    }
    // Applied in the order gathered, so of two values for the same key the later one stays.
    for (const auto& [key, value] : settings)
        if (!ApplySetting(key, value, o, error)) return Error(error);
    // Comes last because the file and the command line can both change the domain and the peers;
    // an earlier check could compare against a domain that is then replaced.
    WarnOfPeerPorts(o, warnings);
    return {o, {}, kExitOk, warnings};
}

}  // namespace relay
