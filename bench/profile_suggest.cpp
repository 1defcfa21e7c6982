// What a profile naming a message the DBC lacks costs to refuse, "did you
// mean" included: against a DBC of about 160 KB (700 messages, three
// signals each), an ordinary typo, a 30,000-character name (a profile may
// be 64 KB, one line of it a pasted blob) and a name as long as the longest
// one still compared; and, for the worst a DBC can do, 20,000 messages of
// 128-letter names of two letters against a typed name of the same kind
// (many near enough to suggest). Each iteration compiles the profile,
// which copies the DBC first; "copy only" is that part alone, for scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "vehicle/profile.h"

namespace {

std::string LargeDbc() {
    std::string text = "VERSION \"\"\nBU_: Gw\n";
    char line[160];
    for (int m = 0; m < 700; ++m) {
        std::snprintf(line, sizeof line, "BO_ %d PowertrainStatus_%04d: 8 Gw\n", 256 + m, m);
        text += line;
        for (int s = 0; s < 3; ++s) {
            std::snprintf(line, sizeof line, " SG_ SignalValue_%04d_%d : %d|16@1+ (0.1,0) [0|6553.5] \"unit\" Gw\n", m,
                          s, s * 16);
            text += line;
        }
    }
    return text;
}

std::string TwoLetters(std::mt19937& rng) {
    std::string name(128, 'a');
    for (char& c : name) c = "ab"[rng() % 2];
    return name;
}

std::string LongNamesDbc() {
    std::mt19937 rng(1);
    std::string text = "VERSION \"\"\nBU_: Gw\n";
    for (int m = 0; m < 20000; ++m)  // extended identifiers
        text += "BO_ " + std::to_string(0x80000000u + m) + " " + TwoLetters(rng) + ": 8 Gw\n";
    return text;
}

vehicle::Dbc Parsed(const std::string& text) {
    vehicle::Dbc d;
    std::string error;
    if (!vehicle::ParseDbc(text, "large.dbc", d, error)) {
        std::fprintf(stderr, "profile_suggest: %s\n", error.c_str());
        std::abort();
    }
    return d;
}

const vehicle::Dbc& Database() {
    static const vehicle::Dbc dbc = Parsed(LargeDbc());
    return dbc;
}
const vehicle::Dbc& LongNames() {
    static const vehicle::Dbc dbc = Parsed(LongNamesDbc());
    return dbc;
}

vehicle::Profile ProfileNaming(const std::string& message) {
    const std::string text = "dbc = large.dbc\nsteering = " + message +
                             ".SignalValue_0001_0\nsteering-full-scale = 540\n"
                             "throttle = PowertrainStatus_0002.SignalValue_0002_0\nthrottle-full-scale = 100\n"
                             "brake = PowertrainStatus_0003.SignalValue_0003_0\nbrake-full-scale = 60\n";
    vehicle::Profile p;
    std::string error;
    if (!vehicle::ParseProfile(text, "large.profile", p, error)) {
        std::fprintf(stderr, "profile_suggest: %s\n", error.c_str());
        std::abort();
    }
    return p;
}

void Refuse(benchmark::State& state, const std::string& message, const vehicle::Dbc& dbc = Database()) {
    const vehicle::Profile p = ProfileNaming(message);
    std::string error;
    for (auto _ : state) {
        vehicle::VehicleProfile v;
        if (v.Compile(p, dbc, error)) state.SkipWithError("the name was found");
        benchmark::DoNotOptimize(error.data());
    }
    state.SetLabel(error.find("did you mean") != std::string::npos ? "suggests" : "no suggestion");
}

void OrdinaryTypo(benchmark::State& state) { Refuse(state, "PowertrainStatus_001"); }
void LongName(benchmark::State& state) { Refuse(state, std::string(30000, 'x')); }
void LongestCompared(benchmark::State& state) { Refuse(state, std::string(128, 'P')); }
void ManyLongNames(benchmark::State& state) {
    std::mt19937 rng(2);
    Refuse(state, TwoLetters(rng), LongNames());
}

void CopyOnly(benchmark::State& state) {
    const vehicle::Dbc& dbc = Database();
    for (auto _ : state) {
        vehicle::Dbc copy = dbc;
        benchmark::DoNotOptimize(copy.messages.data());
    }
}

BENCHMARK(OrdinaryTypo)->Name("refused, typo of 20 characters")->Unit(benchmark::kMicrosecond);
BENCHMARK(LongName)->Name("refused, name of 30000 characters")->Unit(benchmark::kMicrosecond);
BENCHMARK(LongestCompared)->Name("refused, name of 128 characters")->Unit(benchmark::kMicrosecond);
BENCHMARK(ManyLongNames)->Name("refused, 128 characters among 20000 such")->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyOnly)->Name("copy only")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
