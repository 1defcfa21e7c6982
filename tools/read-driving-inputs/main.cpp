// Prints the driving-input record that Velmar publishes, as any other
// program would read it (read-only, never creating it). The options and the
// exit codes are in kHelp.
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "shared_record/shared_record.h"
#include "standard_descriptors.h"

namespace {

constexpr char kProgram[] = "read-driving-inputs";
// Scripts may test these numbers, so they must agree with the exit status table in kHelp; 3 and 4
// are returned as plain literals in main.
constexpr int kExitUsage = 2;
constexpr int kExitCut = 5;
constexpr int kExitOutput = 6;

constexpr char kHelp[] =
    "Usage: read-driving-inputs [--check | --watch MS [--count N]]\n"
    "Prints the driving inputs (steering angle, throttle, brake) that Velmar\n"
    "publishes in the shared record \"ucwinroadwithcan\", read-only: a header line,\n"
    "\"SteeringAngle GasPedal BreakPedal\", then one line of the three values.\n"
    "\n"
    "Options:\n"
    "  --check         print nothing; the exit status says whether a live record exists\n"
    "  --watch MS      a line every MS milliseconds, until interrupted or --count\n"
    "  --count N       with --watch, stop after N lines\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Options take their value as \"--watch 100\" or \"--watch=100\".\n"
    "\n"
    "Exit status:\n"
    "  0   the record was read (--check: a live record exists)\n"
    "  2   bad command line\n"
    "  3   no program holds a record\n"
    "  4   the record was refused: wrong size, another user's object, not a shared\n"
    "      memory object, or a system error (the reason is printed)\n"
    "  5   another program cut the record short (truncated it) while it was read:\n"
    "      its values are gone; the zeros read after the cut are not printed\n"
    "  6   standard output took no line (a full disk, a closed pipe ignored)\n";

// The whole text must be one decimal number above zero: "100" gives 100, while "100ms" stops at
// the m and "0" fails the last test. The out value is overwritten even when the result is false.
bool ParsePositive(const std::string& text, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out > 0;
}

enum Key : int { kCheck = 256, kWatch, kCount };
constexpr CommandOption kOptions[] = {
    {"check", kCheck, false},
    {"watch", kWatch, true},
    {"count", kCount, true},
};

}  // namespace

int main(int argc, char** argv) {
    // Runs before the record is opened: a descriptor opened while 0, 1 or 2 is closed would take
    // that number and get mixed up with the program's own streams.
    if (!OpenClosedStandardDescriptors(kProgram)) return 4;
    bool check = false;
    // Zero means the option was not given; ParsePositive accepts no zero, so the tests below can
    // rely on it.
    long watchMs = 0, count = 0;
    const ParsedCommandLine parsed = ParseCommandLine(
        std::vector<std::string>(argv + 1, argv + argc), kOptions, [&](int key, const std::string& value) {
            if (key == kCheck) check = true;
            else if (key == kWatch && !ParsePositive(value, watchMs))
                return "--watch wants a positive number of milliseconds, not '" + value + "'";
            else if (key == kCount && !ParsePositive(value, count))
                return "--count wants a positive whole number, not '" + value + "'";
            // An empty string accepts the option; any other text is the complaint about its value.
            return std::string();
        });
    if (parsed.outcome == CommandLineOutcome::kRun && !parsed.operands.empty()) {
        SayCommandLineError(kProgram, "takes no operand ('" + parsed.operands[0] + "')");
        return kExitUsage;
    }
    if (parsed.outcome != CommandLineOutcome::kRun) return FinishCommandLine(parsed, kProgram, kHelp, kExitUsage);
    // A count of lines means nothing without lines to count, and --check
    // prints none: refused rather than quietly ignored.
    if (count > 0 && watchMs == 0) {
        SayCommandLineError(kProgram, "--count goes with --watch");
        return kExitUsage;
    }
    // Testing watchMs is enough: --check with --count alone was already refused above.
    if (check && watchMs > 0) {
        SayCommandLineError(kProgram, "--check prints nothing: it takes no --watch or --count");
        return kExitUsage;
    }

    const SharedRecordHandle h = OpenSharedRecordForReading();
    // Under --check an absent record is told by status 3 alone, whereas the failures below are
    // printed in either mode.
    if (h.status == ShmStatus::NotFound) {
        if (!check) std::fprintf(stderr, "read-driving-inputs: %s\n", ShmStatusText(h.status));
        return 3;
    }
    if (h.status != ShmStatus::Ok) {
        if (h.sysError != 0)
            std::fprintf(stderr, "read-driving-inputs: %s (%s)\n", ShmStatusText(h.status), std::strerror(h.sysError));
        else
            std::fprintf(stderr, "read-driving-inputs: %s\n", ShmStatusText(h.status));
        return 4;
    }
    // Also done for --check, so its status 0 means the record could be mapped as well as opened.
    const TShareMsg* view = MapSharedRecordForReading(h.handle);
    if (view == nullptr) {
        CloseSharedRecord(h.handle);
        std::fprintf(stderr, "read-driving-inputs: the record could not be mapped\n");
        return 4;
    }
    int exitCode = 0;
    if (!check) {
        // A line standard output did not take is no reading: say so and stop.
        const auto wrote = [](int printed) {
            // Flushing after each line makes a full disk show up at the line it hit, and lets a
            // reader on a pipe see every --watch line at once.
            if (printed >= 0 && std::fflush(stdout) == 0) return true;
            std::fprintf(stderr, "read-driving-inputs: cannot write to standard output (%s)\n", std::strerror(errno));
            return false;
        };
        if (!wrote(std::printf("SteeringAngle GasPedal BreakPedal\n"))) exitCode = kExitOutput;
        for (long n = 0; exitCode == 0; ++n) {
            float s, g, b;
            ReadDrivingInputs(view, s, g, b);
            // Tested after the read and before the print: a cut may come during the read, and
            // testing earlier would let its zeros out as values.
            if (SharedRecordCut(view)) {
                std::fprintf(stderr, "read-driving-inputs: the shared record was cut short by another program; its "
                                     "values are gone (start Velmar again once every program has let the record go)\n");
                UnmapSharedRecord(view);
                CloseSharedRecord(h.handle);
                return kExitCut;
            }
            // Seven significant digits hide float rounding noise: 0.1f prints as 0.1, where nine
            // digits would give 0.100000001.
            if (!wrote(std::printf("%.7g %.7g %.7g\n", s, g, b))) {
                exitCode = kExitOutput;
                break;
            }
            // Without --watch one line is enough. With --count 3 the loop ends at n = 2, before
            // the sleep, so no wait follows the last line; a count of 0 runs on.
            if (watchMs == 0 || (count > 0 && n + 1 >= count)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(watchMs));
        }
    }
    // Reached by --check, a finished run and a failed write alike; the early return for a cut
    // record has to release both itself.
    UnmapSharedRecord(view);
    CloseSharedRecord(h.handle);
    return exitCode;
}
