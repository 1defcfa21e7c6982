// How long reading a DBC takes and how much memory it needs, by the file's
// size. The benchmarks time ParseDbc over generated files of 20k to 160k
// messages written the way tools write them (six signals a message, one
// multiplexed message in four, and at the end a comment, attributes, a
// value table and a value type for each message): time per message stays
// flat when reading grows linearly with the file. Then each of four files
// at the size limit is read in a child process (ReadTextFile + ParseDbc,
// as loading a profile does) and its peak resident memory (VmHWM, its own
// after exec) printed beside the file's size: 32 MiB of ';', a realistic file of 32 MB,
// 32 MB of bare BO_ lines (the most messages a file can hold) and 32 MB of
// BO_ lines the reader leaves out (a warning each).
//
//   dbc_read [benchmark flags]           the benchmarks, then the peak table
//   dbc_read --peak-only                 the peak table alone
//   dbc_read --write KIND COUNT FILE     writes a file (KIND realistic, bare or
//                                        semicolons; COUNT messages, or bytes
//                                        for semicolons) to read with other tools
//   dbc_read --read FILE                 reads one file (the peak table's child)
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vehicle/dbc.h"
#include "vehicle/profile.h"

namespace {

// Extended identifiers, so that any number of messages gets one each.
std::string Id(std::size_t i) { return std::to_string(0x80000000u + static_cast<std::uint32_t>(i)); }

std::string RealisticDbc(std::size_t messages) {
    std::string t = "VERSION \"\"\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\tSIG_VALTYPE_\n\nBS_:\n\nBU_: Gw Body Dash\n\n";
    t += "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\nBA_DEF_ SG_ \"GenSigStartValue\" INT 0 100000;\n\n";
    for (std::size_t i = 0; i < messages; ++i) {
        const std::string n = std::to_string(i);
        const bool mux = i % 4 == 0;
        t += "BO_ " + Id(i) + " Message_" + n + ": 8 Gw\n";
        t += std::string(" SG_ Counter") + (mux ? " M" : "") + " : 0|4@1+ (1,0) [0|15] \"\" Body\n";
        t += " SG_ Temperature_" + n + (mux ? " m1" : "") + " : 4|12@1- (0.1,-40) [-40|215] \"degC\" Body,Dash\n";
        t += " SG_ Speed_" + n + (mux ? " m0" : "") + " : 23|16@0+ (0.01,0) [0|655.35] \"km/h\" Body,Dash\n";
        t += " SG_ Value_" + n + " : 32|32@1- (1,0) [0|0] \"\" Body\n";
        t += " SG_ Flag : 31|1@1+ (1,0) [0|1] \"\" Dash\n";
        t += " SG_ Checksum : 24|7@1+ (1,0) [0|127] \"\" Body\n\n";
    }
    for (std::size_t i = 0; i < messages; ++i) {
        const std::string id = Id(i), n = std::to_string(i);
        t += "CM_ BO_ " + id + " \"Message " + n + ", sent every 10 ms\";\n";
        t += "CM_ SG_ " + id + " Speed_" + n + " \"vehicle speed from the wheel sensors\";\n";
        t += "BA_ \"GenMsgCycleTime\" BO_ " + id + " 10;\n";
        t += "BA_ \"GenSigStartValue\" SG_ " + id + " Counter 0;\n";
        t += "VAL_ " + id + " Counter 0 \"Zero\" 1 \"One\" 15 \"Invalid\" ;\n";
        t += "SIG_VALTYPE_ " + id + " Value_" + n + " : 1;\n";
    }
    return t;
}

std::string BareDbc(std::size_t messages) {
    std::string t;
    for (std::size_t i = 0; i < messages; ++i) t += "BO_ " + Id(i) + " M" + std::to_string(i) + ": 8 N\n";
    return t;
}

// Every message left out (a length no bus carries), each with its warning.
std::string LeftOutDbc(std::size_t messages) {
    std::string t;
    for (std::size_t i = 0; i < messages; ++i) t += "BO_ " + Id(i) + " M" + std::to_string(i) + ": 9 N\n";
    return t;
}

// As many messages as fit in `bytes`.
std::size_t MessagesIn(std::size_t bytes, std::string (*make)(std::size_t)) {
    const std::size_t probe = 1000;
    std::size_t n = bytes / (make(probe).size() / probe + 1);
    while (make(n).size() > bytes) n -= n / 100 + 1;
    return n;
}

void BM_ReadDbc(benchmark::State& state) {
    const std::size_t messages = static_cast<std::size_t>(state.range(0));
    const std::string text = RealisticDbc(messages);
    for (auto _ : state) {
        vehicle::Dbc dbc;
        std::string error;
        if (!vehicle::ParseDbc(text, "bench.dbc", dbc, error) || dbc.messages.size() != messages) {
            state.SkipWithError(("refused: " + error).c_str());
            return;
        }
        benchmark::DoNotOptimize(dbc.messages.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["per_message"] = benchmark::Counter(static_cast<double>(messages),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadDbc)->Arg(20000)->Arg(40000)->Arg(80000)->Arg(160000)->Unit(benchmark::kMillisecond);

bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string Make(const std::string& kind, std::size_t count) {
    if (kind == "realistic") return RealisticDbc(count);
    if (kind == "bare") return BareDbc(count);
    if (kind == "semicolons") return std::string(count, ';');
    return {};
}

// This process's peak resident memory in KiB, 0 where unknown.
long PeakKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The child: reads FILE as loading a profile does and says what came of it,
// its peak memory in KiB first.
int ReadOne(const char* path) {
    const auto start = std::chrono::steady_clock::now();
    std::string text, error;
    vehicle::Dbc dbc;
    const bool ok = vehicle::ReadTextFile(path, vehicle::kMaxDbcBytes, "DBC file", text, error) &&
                    vehicle::ParseDbc(text, path, dbc, error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t signals = 0;
    for (const vehicle::DbcMessage& m : dbc.messages) signals += m.signals.size();
    std::printf("%ld ", PeakKib());
    if (ok)
        std::printf("%.2f s, %zu messages, %zu signals", seconds, dbc.messages.size(), signals);
    else
        std::printf("%.2f s, refused: %.60s", seconds, error.c_str());
    std::fflush(stdout);
    return ok ? 0 : 1;
}

int PeakTable(const char* self) {
    char dirTemplate[] = "/tmp/dbc_read.XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("dbc_read: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = dirTemplate;
    const struct {
        const char* what;
        std::string (*text)();
    } files[] = {
        {"32 MiB of ';'", [] { return std::string(vehicle::kMaxDbcBytes, ';'); }},
        {"realistic 32 MB", [] { return RealisticDbc(MessagesIn(32'000'000, RealisticDbc)); }},
        {"bare BO_ lines 32 MB", [] { return BareDbc(MessagesIn(32'000'000, BareDbc)); }},
        {"left-out BO_ 32 MB", [] { return LeftOutDbc(MessagesIn(32'000'000, LeftOutDbc)); }},
    };
    std::printf("\n%-22s %10s %10s %9s  %s\n", "file", "size MB", "peak MB", "peak/size", "child");
    int result = 0;
    for (const auto& f : files) {
        const std::string path = (dir / "file.dbc").string();
        std::size_t size = 0;
        {
            // Written and freed before the child starts.
            const std::string text = f.text();
            size = text.size();
            if (!Write(path, text)) size = 0;
        }
        if (size == 0) {
            std::fprintf(stderr, "dbc_read: cannot write %s\n", path.c_str());
            result = 1;
            break;
        }
        std::fflush(stdout);
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
            execl(self, self, "--read", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        std::string said;
        char buf[256];
        for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        close(pipeFds[0]);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            std::perror("dbc_read: child");
            return 1;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            said += " (ended with status " + std::to_string(status) + ")";
            result = 1;
        }
        char* rest = nullptr;
        const double peakMb = static_cast<double>(std::strtol(said.c_str(), &rest, 10)) * 1024 / 1e6;
        const double sizeMb = static_cast<double>(size) / 1e6;
        std::printf("%-22s %10.1f %10.1f %9.1f  %s\n", f.what, sizeMb, peakMb, peakMb / sizeMb, rest);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return ReadOne(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
        const std::string text = Make(argv[2], std::strtoull(argv[3], nullptr, 10));
        if (text.empty() || !Write(argv[4], text)) {
            std::fprintf(stderr, "usage: dbc_read --write realistic|bare|semicolons COUNT FILE\n");
            return 2;
        }
        return 0;
    }
    const bool peakOnly = argc == 2 && std::strcmp(argv[1], "--peak-only") == 0;
    if (!peakOnly) {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return PeakTable("/proc/self/exe");
}
