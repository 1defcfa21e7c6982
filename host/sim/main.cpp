// sim-host: a small driving-simulator host for plug-ins. The options and
// the exit codes are in kHelp.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "path_plot.h"
#include "same_file.h"
#include "scenario.h"
#include "simulator.h"
#include "standard_descriptors.h"

namespace {

// Runs one scenario file from the command line to an exit status. Options are parsed first, then
// the scenario is read and parsed, and the output paths are compared with its inputs, all before
// an output is opened, because opening empties the file. The simulator then runs the commands with
// borrowed FILE pointers inside an inner scope. After that scope the files are closed, their late
// write errors are collected and the picture is drawn from the paths taken out of the simulator. A
// file error outranks a failed scenario in the status, except when only the drawing fails.
constexpr char kProgram[] = "sim-host";
constexpr int kExitFailed = 1, kExitUsage = 2, kExitFile = 3;

// TakeOption holds the same limits as literals, in its checks and in its messages, so a changed
// range has to be changed here too.
constexpr char kHelp[] =
    "Usage: sim-host [OPTION]... SCENARIO\n"
    "A small driving-simulator host: loads plug-ins such as Sarnobel and runs the\n"
    "scenario file SCENARIO against them (spawning cars, clicking menu entries,\n"
    "stepping the physics, checking what the plug-ins did).\n"
    "\n"
    "Options:\n"
    "  --rate HZ           physics steps per second (default 100, 1 to 10000)\n"
    "  --trace FILE        every call a plug-in makes on the host (\"-\": standard output)\n"
    "  --csv FILE          each car's inputs and pose, one row per car and step\n"
    "  --png FILE          draw the cars' paths when the run ends (needs gnuplot)\n"
    "  --until SECONDS     after the last command, run on until that simulated time\n"
    "  -D, --define NAME=VALUE\n"
    "                      the value of ${NAME} in the scenario (may be repeated)\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Options take their value as \"--rate 200\" or \"--rate=200\"; -D as \"-D N=V\" or \"-DN=V\".\n"
    "\n"
    "Exit status:\n"
    "  0   every command of the scenario succeeded\n"
    "  1   a command or an expectation failed (the scenario's file and line are printed)\n"
    "  2   bad command line, a scenario that does not parse, or an output that is\n"
    "      an input (the scenario, a plug-in it loads)\n"
    "  3   a file cannot be read or written (the scenario, the trace, the CSV,\n"
    "      standard output, the PNG), or the PNG cannot be drawn\n";

// An empty output path means that the output was not asked for, and "-" means standard output for
// the trace and the CSV. The -1 in until marks the option as not given; TakeOption accepts nothing
// below 0, so the two cannot be confused.
struct Options {
    double rateHz = 100;
    std::string trace, csv, png, scenario;
    double until = -1;
    std::map<std::string, std::string> defines;
};

bool ParseDouble(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    // The first test refuses text with no number at its start, the empty text included; the second
    // refuses leftovers, so "200" passes and "200x" does not. "nan" and "inf" do pass, which
    // leaves the range to the caller.
    return end != text && *end == '\0';
}

// Long-only options are numbered from 256, above the character codes, so they share one int key
// with short options such as 'D' without a clash.
enum Key : int { kRate = 256, kTrace, kCsv, kPng, kUntil };
constexpr CommandOption kOptions[] = {
    {"rate", kRate, true}, {"trace", kTrace, true}, {"csv", kCsv, true},
    {"png", kPng, true},   {"until", kUntil, true}, {"define", 'D', true},
};

// Takes one option into `o`; returns an error text, empty when it is sound.
std::string TakeOption(Options& o, int key, const std::string& value) {
    switch (key) {
    case kRate:
        // The range is written as a negated "inside" test because every comparison with NaN is
        // false: "nan" parses, fails the inside test and is refused. A test for "below 1 or above
        // 10000" would let it through.
        if (!ParseDouble(value.c_str(), o.rateHz) || !(o.rateHz >= 1 && o.rateHz <= 10000))
            return "--rate takes a number from 1 to 10000";
        break;
    case kUntil:
        if (!ParseDouble(value.c_str(), o.until) || !(o.until >= 0 && o.until <= kMaxSimulatedSeconds))
            return "--until takes a number of seconds from 0 to 1000000";
        break;
    case kTrace: o.trace = value; break;
    case kCsv: o.csv = value; break;
    case kPng: o.png = value; break;
    case 'D': {
        const auto eq = value.find('=');
        // Only the first '=' splits, so "A=b=c" defines A as "b=c" and "A=" defines it as empty,
        // while "=5" is refused for having no name. A name given twice keeps its last value.
        if (eq == std::string::npos || eq == 0) return "-D takes NAME=VALUE";
        o.defines[value.substr(0, eq)] = value.substr(eq + 1);
        break;
    }
    }
    return {};
}

// An output stream that may be borrowed. Only an owned stream is closed, so several of these can
// hold stdout at once; the destructor covers the early returns and drops any error, which is why
// main calls Close itself.
struct File {
    std::FILE* f = nullptr;
    bool owned = false;
    ~File() {
        if (owned && f != nullptr) std::fclose(f);
    }
    // Returns 0, or the errno of what could not be written.
    int Close() {
        if (f == nullptr) return 0;
        errno = 0;
        // A borrowed stream is only flushed. ferror is asked as well because a write that failed
        // earlier leaves its mark there even when the last flush succeeds; errno may then still be
        // 0, and EIO stands in for it.
        const bool failed = owned ? std::fclose(f) != 0 : std::fflush(f) != 0 || std::ferror(f) != 0;
        // Cleared so that the destructor does not close the stream a second time.
        f = nullptr;
        return failed ? (errno != 0 ? errno : EIO) : 0;
    }
};

// name: a path in quotes, or "standard output".
int CannotWrite(const std::string& name, int error) {
    // The exit code is returned so that a caller can report the error and set its status in one
    // expression.
    std::fprintf(stderr, "sim-host: cannot write %s: %s\n", name.c_str(), std::strerror(error));
    return kExitFile;
}

std::string Quoted(const std::string& path) { return path == "-" ? "standard output" : "'" + path + "'"; }

bool OpenOutput(const std::string& path, File& file) {
    // No path leaves file.f null, which HostTrace takes as "no file".
    if (path.empty()) return true;
    if (path == "-") {
        file.f = stdout;
        return true;
    }
    file.f = std::fopen(path.c_str(), "wb");
    file.owned = true;
    if (file.f == nullptr) CannotWrite(Quoted(path), errno);
    return file.f != nullptr;
}

// gnuplot that cannot open its output sends the picture to standard output:
// the path is tried before the run.
bool CanWrite(const std::string& path) {
    if (path.empty()) return true;
    // Mode "wb" creates the file or empties an existing one, so this may run only after
    // OutputIsAnInput has passed.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // CannotWrite returns 3, so the comparison yields false once the message is printed.
    if (f == nullptr) return CannotWrite(Quoted(path), errno) == 0;
    std::fclose(f);
    return true;
}

// The whole file, or its first `limit` + 1 bytes when it is longer; false
// with errno when it cannot be read (a directory, say).
bool ReadFile(const std::string& path, std::size_t limit, std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    std::size_t n = 0;
    // The loop stops at limit + 1 bytes. With a limit of 10 and a file of 50 bytes, text ends up
    // with 11, enough for the caller to see that it is too long without holding the rest.
    while (text.size() <= limit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, std::min(n, limit + 1 - text.size()));
    // Taken before fclose, which may change errno.
    const int error = std::ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(f);
    errno = error;
    return error == 0;
}

// An output that is one of the run's inputs (the scenario, a plug-in it
// names) would be written over before it is read: refused, with a message.
bool OutputIsAnInput(const Options& o, const std::vector<ScenarioCommand>& commands) {
    // Each input is paired with its wording for the message, for example "--csv 'run.txt' is the
    // scenario 'run.txt'".
    std::vector<std::pair<std::string, std::string>> inputs = {{o.scenario, "the scenario " + Quoted(o.scenario)}};
    for (const ScenarioCommand& c : commands)
        if (c.op == ScenarioOp::Load || c.op == ScenarioOp::Unload || c.op == ScenarioOp::Register)
            inputs.emplace_back(c.args[0].text, "the plug-in " + Quoted(c.args[0].text) + " of line " + std::to_string(c.line));
    const std::pair<const char*, const std::string*> outputs[] = {{"--trace", &o.trace}, {"--csv", &o.csv}, {"--png", &o.png}};
    for (const auto& [option, path] : outputs) {
        // Neither an unused output nor standard output names a file to compare.
        if (path->empty() || *path == "-") continue;
        for (const auto& [input, what] : inputs) {
            if (!IsSameFile(*path, input)) continue;
            std::fprintf(stderr, "sim-host: %s %s is %s (an output may not overwrite an input)\n", option,
                         Quoted(*path).c_str(), what.c_str());
            return true;
        }
    }
    return false;
}

// Gives "the trace 'run.log'" for a file and plain "standard output" for "-", for use inside the
// simulator's error messages.
std::string OutputName(const char* what, const std::string& path) {
    return path == "-" ? Quoted(path) : what + (" " + Quoted(path));
}

}  // namespace

int main(int argc, char** argv) {
    // What the scenario prints on a closed standard output must not go into
    // the trace or the CSV.
    if (!OpenClosedStandardDescriptors(kProgram)) return kExitFile;
#ifdef _WIN32
    // Lines end in LF on every platform: the trace, the CSV and what the
    // scenario prints are the same bytes as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
#ifdef SIGPIPE
    // Writing to a dead gnuplot then fails with an error instead of a signal, and RunGnuplot turns
    // that into a failed HostStatus.
    std::signal(SIGPIPE, SIG_IGN);  // a plotter that dies must not take the host with it
#endif
    Options o;
    ParsedCommandLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), kOptions,
                                                [&](int key, const std::string& value) { return TakeOption(o, key, value); });
    // The operand count matters only when there is something to run, so asking for the help needs
    // no scenario.
    if (parsed.outcome == CommandLineOutcome::kRun) {
        if (parsed.operands.size() == 1) {
            o.scenario = parsed.operands[0];
        } else {
            parsed.outcome = CommandLineOutcome::kError;
            parsed.error = parsed.operands.empty() ? "no scenario file" : "only one scenario file";
        }
    }
    if (parsed.outcome != CommandLineOutcome::kRun) return FinishCommandLine(parsed, kProgram, kHelp, kExitUsage);
    std::string text;
    errno = 0;
    if (!ReadFile(o.scenario, kMaxScenarioBytes, text)) {
        std::fprintf(stderr, "sim-host: cannot read '%s': %s\n", o.scenario.c_str(), std::strerror(errno));
        return kExitFile;
    }
    // ReadFile stops one byte past the limit, so a larger size here means too long, not the file's
    // true length.
    if (text.size() > kMaxScenarioBytes) {
        std::fprintf(stderr, "%s: more than %zu bytes; a scenario is at most that\n", o.scenario.c_str(),
                     kMaxScenarioBytes);
        return kExitUsage;
    }
    const ScenarioScript script = ParseScenario(text, o.defines, o.rateHz);
    if (!script.ok()) {
        std::fprintf(stderr, "%s:%d: %s\n", o.scenario.c_str(), script.errorLine, script.error.c_str());
        return kExitUsage;
    }

    if (OutputIsAnInput(o, script.commands)) return kExitUsage;

    File traceFile, csvFile, out;
    // Standard output is wrapped even when no option names it, so that a failed write of the
    // scenario's own output reaches the exit status.
    out.f = stdout;
    // Evaluated left to right: if the trace cannot be opened, the CSV and the PNG are left
    // untouched.
    if (!OpenOutput(o.trace, traceFile) || !OpenOutput(o.csv, csvFile) || !CanWrite(o.png)) return kExitFile;

    int status = 0;
    std::map<std::string, std::vector<VehicleState>> paths;
    {
        // This scope destroys the simulator, then the trace, before the files they write to are
        // closed below. The trace keeps no lines in memory, as nothing here asks for them.
        HostTrace trace(traceFile.f, false);
        SimulatorOptions options{o.rateHz, csvFile.f, stdout};
        options.traceName = OutputName("the trace", o.trace);
        options.csvName = OutputName("the CSV", o.csv);
        options.outName = "standard output";
        Simulator sim(trace, options);
        // Here only the CSV's header has been written.
        const HostStatus header = sim.OutputStatus();
        const ScenarioOutcome outcome = header.ok() ? RunScenario(sim, script.commands) : ScenarioOutcome{};
        // The status is left alone in this branch; the output check after StopPhysics sets it.
        if (!header.ok()) {
            std::fprintf(stderr, "sim-host: %s\n", header.error.c_str());
        } else if (!outcome.ok()) {
            std::fprintf(stderr, "%s:%d: %s\n", o.scenario.c_str(), outcome.failedLine, outcome.error.c_str());
            status = kExitFailed;
        } else if (o.until >= 0) {
            if (const HostStatus ran = sim.RunUntil(o.until); !ran.ok()) {
                std::fprintf(stderr, "sim-host: --until %g: %s\n", o.until, ran.error.c_str());
                status = kExitFailed;
            }
        }
        // The physics has to stand still before the output status and the paths are read, or later
        // rows could fail unseen.
        sim.StopPhysics();
        // What failed to be written last (the physics thread's rows after the
        // last command, say) and was not the reported error.
        if (const HostStatus written = sim.OutputStatus(); !written.ok()) {
            // The same failure may already have been printed as the header's or the command's
            // error. It is not repeated, but the status still becomes 3.
            if (written.error != header.error && written.error != outcome.error)
                std::fprintf(stderr, "sim-host: %s\n", written.error.c_str());
            status = kExitFile;
        }
        paths = sim.Paths();
    }
    const std::pair<File*, std::string> outputs[] = {{&traceFile, o.trace}, {&csvFile, o.csv}, {&out, "-"}};
    for (const auto& [file, path] : outputs) {
        // Close runs for each file whatever the status is; only the message is held back once a
        // file error has been reported. A status of 1 is replaced by 3.
        if (const int error = file->Close(); error != 0 && status != kExitFile) status = CannotWrite(Quoted(path), error);
    }
    // The picture is drawn after a failed scenario too, from whatever was driven until then.
    if (!o.png.empty()) {
        const HostStatus drawn = DrawPathsPng(paths, o.png);
        if (!drawn.ok()) {
            std::fprintf(stderr, "sim-host: %s\n", drawn.error.c_str());
            // A failed drawing does not hide an earlier result: a scenario that ended with 1 still
            // exits with 1.
            if (status == 0) status = kExitFile;
        }
    }
    return status;
}
