// sim-host: a small driving-simulator host for plug-ins.
//
//   sim-host [options] SCENARIO
//     --rate HZ        physics steps per second (default 100, 1 to 10000)
//     --trace FILE     every call a plug-in makes on the host ("-": stdout)
//     --csv FILE       each car's inputs and pose, one row per car and step
//     --png FILE       draw the cars' paths when the run ends (needs gnuplot)
//     --until SECONDS  after the last command, run on until that simulated time
//     -D NAME=VALUE    value of ${NAME} in the scenario
//
// Exit status: 0 when every command succeeded, 1 when a command or an expect
// failed, 2 for a bad command line or a scenario that does not parse, 3 when
// a file cannot be read or written (the trace, the CSV, standard output, the
// PNG) or the PNG cannot be drawn.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "path_plot.h"
#include "scenario.h"
#include "simulator.h"

namespace {

constexpr char kUsage[] =
    "usage: sim-host [--rate HZ] [--trace FILE|-] [--csv FILE] [--png FILE] [--until SECONDS]\n"
    "                [-D NAME=VALUE]... SCENARIO\n";

struct Options {
    double rateHz = 100;
    std::string trace, csv, png, scenario;
    double until = -1;
    std::map<std::string, std::string> defines;
};

bool ParseDouble(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

// Returns an error text, empty when the command line is sound.
std::string ParseCommandLine(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--rate" && hasValue) {
            if (!ParseDouble(argv[++i], o.rateHz) || !(o.rateHz >= 1 && o.rateHz <= 10000))
                return "--rate takes a number from 1 to 10000";
        } else if (a == "--until" && hasValue) {
            if (!ParseDouble(argv[++i], o.until) || !(o.until >= 0 && o.until <= kMaxSimulatedSeconds))
                return "--until takes a number of seconds from 0 to 1000000";
        } else if (a == "--trace" && hasValue) {
            o.trace = argv[++i];
        } else if (a == "--csv" && hasValue) {
            o.csv = argv[++i];
        } else if (a == "--png" && hasValue) {
            o.png = argv[++i];
        } else if (a == "-D" && hasValue) {
            const std::string d = argv[++i];
            const auto eq = d.find('=');
            if (eq == std::string::npos || eq == 0) return "-D takes NAME=VALUE";
            o.defines[d.substr(0, eq)] = d.substr(eq + 1);
        } else if (!a.empty() && a[0] == '-') {
            return "unknown or incomplete option '" + a + "'";
        } else if (o.scenario.empty()) {
            o.scenario = a;
        } else {
            return "only one scenario file";
        }
    }
    if (o.scenario.empty()) return "no scenario file";
    return {};
}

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
        const bool failed = owned ? std::fclose(f) != 0 : std::fflush(f) != 0 || std::ferror(f) != 0;
        f = nullptr;
        return failed ? (errno != 0 ? errno : EIO) : 0;
    }
};

// name: a path in quotes, or "standard output".
int CannotWrite(const std::string& name, int error) {
    std::fprintf(stderr, "sim-host: cannot write %s: %s\n", name.c_str(), std::strerror(error));
    return 3;
}

std::string Quoted(const std::string& path) { return path == "-" ? "standard output" : "'" + path + "'"; }

bool OpenOutput(const std::string& path, File& file) {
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
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return CannotWrite(Quoted(path), errno) == 0;
    std::fclose(f);
    return true;
}

// The whole file; false with errno when it cannot be read (a directory, say).
bool ReadFile(const std::string& path, std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    const int error = std::ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(f);
    errno = error;
    return error == 0;
}

std::string OutputName(const char* what, const std::string& path) {
    return path == "-" ? Quoted(path) : what + (" " + Quoted(path));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Lines end in LF on every platform: the trace, the CSV and what the
    // scenario prints are the same bytes as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a plotter that dies must not take the host with it
#endif
    Options o;
    if (const std::string error = ParseCommandLine(argc, argv, o); !error.empty()) {
        std::fprintf(stderr, "sim-host: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    std::string text;
    errno = 0;
    if (!ReadFile(o.scenario, text)) {
        std::fprintf(stderr, "sim-host: cannot read '%s': %s\n", o.scenario.c_str(), std::strerror(errno));
        return 3;
    }
    const ScenarioScript script = ParseScenario(text, o.defines);
    if (!script.ok()) {
        std::fprintf(stderr, "%s:%d: %s\n", o.scenario.c_str(), script.errorLine, script.error.c_str());
        return 2;
    }

    File traceFile, csvFile, out;
    out.f = stdout;
    if (!OpenOutput(o.trace, traceFile) || !OpenOutput(o.csv, csvFile) || !CanWrite(o.png)) return 3;

    int status = 0;
    std::map<std::string, std::vector<VehicleState>> paths;
    {
        HostTrace trace(traceFile.f, false);
        SimulatorOptions options{o.rateHz, csvFile.f, stdout};
        options.traceName = OutputName("the trace", o.trace);
        options.csvName = OutputName("the CSV", o.csv);
        options.outName = "standard output";
        Simulator sim(trace, options);
        // Here only the CSV's header has been written.
        const HostStatus header = sim.OutputStatus();
        const ScenarioOutcome outcome = header.ok() ? RunScenario(sim, script.commands) : ScenarioOutcome{};
        if (!header.ok()) {
            std::fprintf(stderr, "sim-host: %s\n", header.error.c_str());
        } else if (!outcome.ok()) {
            std::fprintf(stderr, "%s:%d: %s\n", o.scenario.c_str(), outcome.failedLine, outcome.error.c_str());
            status = 1;
        } else if (o.until >= 0) {
            if (const HostStatus ran = sim.RunUntil(o.until); !ran.ok()) {
                std::fprintf(stderr, "sim-host: --until %g: %s\n", o.until, ran.error.c_str());
                status = 1;
            }
        }
        sim.StopPhysics();
        // What failed to be written last (the physics thread's rows after the
        // last command, say) and was not the reported error.
        if (const HostStatus written = sim.OutputStatus(); !written.ok()) {
            if (written.error != header.error && written.error != outcome.error)
                std::fprintf(stderr, "sim-host: %s\n", written.error.c_str());
            status = 3;
        }
        paths = sim.Paths();
    }
    const std::pair<File*, std::string> outputs[] = {{&traceFile, o.trace}, {&csvFile, o.csv}, {&out, "-"}};
    for (const auto& [file, path] : outputs) {
        if (const int error = file->Close(); error != 0 && status != 3) status = CannotWrite(Quoted(path), error);
    }
    if (!o.png.empty()) {
        const HostStatus drawn = DrawPathsPng(paths, o.png);
        if (!drawn.ok()) {
            std::fprintf(stderr, "sim-host: %s\n", drawn.error.c_str());
            if (status == 0) status = 3;
        }
    }
    return status;
}
