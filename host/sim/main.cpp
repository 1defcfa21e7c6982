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
// a file cannot be opened or the PNG cannot be drawn.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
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
            if (!ParseDouble(argv[++i], o.until) || !(o.until >= 0 && o.until < 1e6))
                return "--until takes a number of seconds from 0";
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
};

bool OpenOutput(const std::string& path, File& file) {
    if (path.empty()) return true;
    if (path == "-") {
        file.f = stdout;
        return true;
    }
    file.f = std::fopen(path.c_str(), "w");
    file.owned = true;
    if (file.f == nullptr) std::fprintf(stderr, "sim-host: cannot write '%s': %s\n", path.c_str(), std::strerror(errno));
    return file.f != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a plotter that dies must not take the host with it
    Options o;
    if (const std::string error = ParseCommandLine(argc, argv, o); !error.empty()) {
        std::fprintf(stderr, "sim-host: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    std::ifstream in(o.scenario, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sim-host: cannot read '%s'\n", o.scenario.c_str());
        return 3;
    }
    std::stringstream text;
    text << in.rdbuf();
    const ScenarioScript script = ParseScenario(text.str(), o.defines);
    if (!script.ok()) {
        std::fprintf(stderr, "%s:%d: %s\n", o.scenario.c_str(), script.errorLine, script.error.c_str());
        return 2;
    }

    File traceFile, csvFile;
    if (!OpenOutput(o.trace, traceFile) || !OpenOutput(o.csv, csvFile)) return 3;

    int status = 0;
    std::map<std::string, std::vector<VehicleState>> paths;
    {
        HostTrace trace(traceFile.f, false);
        Simulator sim(trace, SimulatorOptions{o.rateHz, csvFile.f, stdout});
        const ScenarioOutcome outcome = RunScenario(sim, script.commands);
        if (!outcome.ok()) {
            std::fprintf(stderr, "%s:%d: %s\n", o.scenario.c_str(), outcome.failedLine, outcome.error.c_str());
            status = 1;
        } else if (o.until >= 0) {
            sim.RunUntil(o.until);
        }
        sim.StopPhysics();
        paths = sim.Paths();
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
