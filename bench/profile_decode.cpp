// Decode + publish per frame through a vehicle profile (bridge/vehicle):
// the compiled lookup over a DBC of twelve messages, four inputs and eight
// record signals mapped, both byte orders, an extended and an FD message,
// a multiplexed one, and frames of identifiers nobody maps among them, in
// the proportions a car sends them; and the same with every mapped signal
// multiplexed ("multiplexed": SG_MUL_VAL_ ranges, a multiplexed
// multiplexor two levels deep, two multiplexors in one message, their
// values cycling through pages that select and pages that do not). Beside
// them decode_bench's built-in
// decoder ("decode+publish") is the figure to compare with. Allocations on
// the path are counted by replacing the global operator new: the
// "allocs/frame" counter must be 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "shared_record/shared_record.h"
#include "vehicle/profile.h"

namespace {
// The unnamed namespace closes right after this counter and reopens below, because replacement
// allocation functions have to stand at global scope. It is atomic since any thread of the process
// may allocate; the benchmarks use only the difference between two readings.
std::atomic<long> g_allocations{0};
}

// The default operator new[] forwards here, so array allocations are counted too. malloc(0) may
// return null, which would be taken for exhausted memory, so a request for 0 bytes asks for 1.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Blocks come from malloc above, so both the plain and the sized form must give them back with
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Bit 31 of a DBC identifier marks an extended one: 2566844926 is 0x80000000 + 0x18FEF1FE, the
// identifier RealisticMix sends with canMSG_EXT. Distance starts at bit 400, which is byte 50, so
// only the long FD frame reaches it, and SIG_VALTYPE_ makes it a 32-bit float.
const char* kDbc = R"(VERSION ""
BU_: Gw
BO_ 100 Steering: 8 Gw
 SG_ Angle : 7|16@0- (0.1,0) [-780|780] "deg" Gw
 SG_ Rate : 23|16@0+ (1,0) [0|1000] "deg/s" Gw
 SG_ Counter : 56|4@1+ (1,0) [0|15] "" Gw
BO_ 2566844926 Pedals: 8 Gw
 SG_ Accel : 0|10@1+ (0.1,0) [0|100] "%" Gw
 SG_ BrakeSwitch : 10|1@1+ (1,0) [0|1] "" Gw
BO_ 300 Brakes: 8 Gw
 SG_ Pressure : 0|16@1+ (0.01,0) [0|200] "bar" Gw
 SG_ Temp : 16|12@1- (0.1,0) [-40|200] "degC" Gw
BO_ 400 Wheels: 8 Gw
 SG_ FL : 7|16@0+ (0.01,0) [0|300] "km/h" Gw
 SG_ FR : 23|16@0+ (0.01,0) [0|300] "km/h" Gw
BO_ 500 Body: 8 Gw
 SG_ Page M : 0|8@1+ (1,0) [0|255] "" Gw
 SG_ Odometer m1 : 8|32@1+ (0.1,0) [0|0] "km" Gw
 SG_ Fuel m2 : 8|8@1+ (0.5,0) [0|100] "%" Gw
BO_ 600 Radar: 64 Gw
 SG_ Distance : 400|32@1- (1,0) [0|0] "m" Gw
 SG_ Gap : 7|16@0+ (0.01,0) [0|0] "s" Gw
BO_ 101 Other1: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 102 Other2: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 103 Other3: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 104 Other4: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 105 Other5: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 106 Other6: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
SIG_VALTYPE_ 600 Distance : 1;
)";

// BenchProfile compiles this one profile against either DBC, so each Message.Signal named here
// must exist in both; renaming a signal in one of them alone breaks that variant.
const char* kProfile = R"(dbc = bench.dbc
steering = Steering.Angle
steering-full-scale = 780
throttle = Pedals.Accel
throttle-full-scale = 100
brake = Brakes.Pressure
brake-full-scale = 60
palstance = Steering.Rate
record = Brakes.Temp, Pedals.BrakeSwitch, Wheels.FL, Wheels.FR, Body.Odometer, Body.Fuel, Radar.Distance, Radar.Gap
)";

// Every mapped signal behind multiplexors.
const char* kMuxDbc = R"(VERSION ""
BU_: Gw
BO_ 100 Steering: 8 Gw
 SG_ Page M : 0|4@1+ (1,0) [0|15] "" Gw
 SG_ Angle m0 : 15|16@0- (0.1,0) [-780|780] "deg" Gw
 SG_ Rate m1 : 15|16@0+ (1,0) [0|1000] "deg/s" Gw
BO_ 2566844926 Pedals: 8 Gw
 SG_ Page M : 0|8@1+ (1,0) [0|255] "" Gw
 SG_ Sub m2M : 8|4@1+ (1,0) [0|15] "" Gw
 SG_ Accel m0 : 16|10@1+ (0.1,0) [0|100] "%" Gw
 SG_ BrakeSwitch m1 : 16|1@1+ (1,0) [0|1] "" Gw
 SG_ Other m3 : 16|8@1+ (1,0) [0|0] "" Gw
BO_ 300 Brakes: 8 Gw
 SG_ ModeA M : 0|4@1+ (1,0) [0|15] "" Gw
 SG_ ModeB M : 4|4@1+ (1,0) [0|15] "" Gw
 SG_ Pressure m0 : 8|16@1+ (0.01,0) [0|200] "bar" Gw
 SG_ Temp m1 : 24|12@1- (0.1,0) [-40|200] "degC" Gw
BO_ 400 Wheels: 8 Gw
 SG_ Page M : 0|8@1+ (1,0) [0|255] "" Gw
 SG_ FL m1 : 15|16@0+ (0.01,0) [0|300] "km/h" Gw
 SG_ FR m1 : 31|16@0+ (0.01,0) [0|300] "km/h" Gw
BO_ 500 Body: 8 Gw
 SG_ Page M : 0|8@1+ (1,0) [0|255] "" Gw
 SG_ Odometer m1 : 8|32@1+ (0.1,0) [0|0] "km" Gw
 SG_ Fuel m2 : 8|8@1+ (0.5,0) [0|100] "%" Gw
BO_ 600 Radar: 64 Gw
 SG_ Target M : 0|8@1+ (1,0) [0|255] "" Gw
 SG_ Distance m0 : 400|32@1- (1,0) [0|0] "m" Gw
 SG_ Gap m0 : 15|16@0+ (0.01,0) [0|0] "s" Gw
BO_ 101 Other1: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 102 Other2: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 103 Other3: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 104 Other4: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 105 Other5: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
BO_ 106 Other6: 8 Gw
 SG_ X : 0|8@1+ (1,0) [0|0] "" Gw
SIG_VALTYPE_ 600 Distance : 1;
SG_MUL_VAL_ 100 Angle Page 0-0, 2-3;
SG_MUL_VAL_ 2566844926 Sub Page 2-2, 5-9;
SG_MUL_VAL_ 2566844926 Accel Sub 0-0;
SG_MUL_VAL_ 2566844926 BrakeSwitch Sub 1-1, 4-4;
SG_MUL_VAL_ 2566844926 Other Page 3-3;
SG_MUL_VAL_ 300 Pressure ModeA 0-1;
SG_MUL_VAL_ 300 Temp ModeB 1-1, 3-15;
SG_MUL_VAL_ 400 FL Page 1-1, 10-20;
SG_MUL_VAL_ 400 FR Page 1-1, 10-20;
SG_MUL_VAL_ 600 Distance Target 0-0, 2-63;
SG_MUL_VAL_ 600 Gap Target 0-0, 2-63;
)";

// Builds one second of traffic, 590 frames, of which 170 carry the three identifiers that neither
// DBC defines. The seed is fixed, so every benchmark here replays the same frames in the same
// order.
std::vector<CanFrame> RealisticMix() {
    const struct {
        std::uint32_t id;
        std::uint32_t flags;
        std::uint32_t dlc;
        int perSecond;
    } rates[] = {{100, canMSG_STD, 8, 100},         {0x18FEF1FE, canMSG_EXT, 8, 100},
                 {300, canMSG_STD, 8, 100},         {400, canMSG_STD, 8, 50},
                 {500, canMSG_STD, 8, 20},          {600, canMSG_STD | canFDMSG_FDF, 64, 50},
                 {0x1A3, canMSG_STD, 8, 100},       {0x7DF, canMSG_STD, 8, 20},
                 {0x18DAF110, canMSG_EXT, 8, 50}};
    std::vector<CanFrame> frames;
    std::mt19937 rng(1);
    for (const auto& r : rates)
        for (int i = 0; i < r.perSecond; ++i) {
            CanFrame f;
            f.id = r.id;
            f.flags = r.flags;
            f.dlc = r.dlc;
            for (auto& b : f.data) b = static_cast<std::uint8_t>(rng());
            // Body alternates between page 1 (Odometer) and page 2 (Fuel), 10 frames each; a
            // random byte would seldom hit either.
            if (r.id == 500) f.data[0] = static_cast<std::uint8_t>(1 + i % 2);
            // Pages that select the mapped signals and pages that do not
            // (for the multiplexed DBC; the other reads only its own).
            if (r.id == 100) f.data[0] = static_cast<std::uint8_t>((f.data[0] & 0xF0) | (i % 4));
            if (r.id == 0x18FEF1FE) {
                // In kMuxDbc, pages 2 and 7 both select Sub (ranges 2-2 and 5-9), while page 3
                // selects Other, which the profile does not map.
                f.data[0] = static_cast<std::uint8_t>(i % 3 == 0 ? 3 : 2 + 5 * (i % 2));
                // The low four bits are Sub: 0 selects Accel, 1 and 4 BrakeSwitch, 2 and 3
                // neither. For i = 1 the page is 7 and Sub 1, giving BrakeSwitch; for i = 5 the
                // page is 7 and Sub 0, giving Accel.
                f.data[1] = static_cast<std::uint8_t>((f.data[1] & 0xF0) | (i % 5));
            }
            // ModeA runs from 0 to 6, and in kMuxDbc 0 and 1 select Pressure.
            if (r.id == 300) f.data[0] = static_cast<std::uint8_t>(i % 7);
            // Pages 1 and 10 to 20 select both wheel speeds in kMuxDbc, which is 25 of the 50
            // frames.
            if (r.id == 400) f.data[0] = static_cast<std::uint8_t>(i % 24);
            if (r.id == 600) f.data[0] = static_cast<std::uint8_t>(i % 80);
            frames.push_back(f);
        }
    // Without this the frames would come in runs of one identifier, which branch prediction and
    // caches would favour.
    std::shuffle(frames.begin(), frames.end(), rng);
    return frames;
}

// The || chain stops at the first step that fails, with that step's message in error. profile and
// dbc end with this call while v lives on in the caller, so v must not refer to them.
vehicle::VehicleProfile BenchProfile(bool multiplexed) {
    vehicle::Profile profile;
    vehicle::Dbc dbc;
    vehicle::VehicleProfile v;
    std::string error;
    if (!vehicle::ParseProfile(kProfile, "bench.profile", profile, error) ||
        !vehicle::ParseDbc(multiplexed ? kMuxDbc : kDbc, "bench.dbc", dbc, error) || !v.Compile(profile, dbc, error)) {
        std::fprintf(stderr, "profile_decode: %s\n", error.c_str());
        std::abort();
    }
    return v;
}

// Keeps the latest value of each slot in held and publishes from there, so a frame that brings
// only one input leaves the others at their last values.
template <bool kMultiplexed>
void ProfileDecodeAndPublish(benchmark::State& state) {
    const std::vector<CanFrame> frames = RealisticMix();
    const vehicle::VehicleProfile v = BenchProfile(kMultiplexed);
    const vehicle::Profile& p = v.Settings();
    TShareMsg record{};
    double held[vehicle::kSlotCount] = {};
    vehicle::ProfileReading r;
    std::size_t i = 0;
    // Read after the frames and the profile are built, so that their allocations stay out of the
    // figure.
    const long before = g_allocations.load();
    for (auto _ : state) {
        const CanFrame& f = frames[i++ % frames.size()];
        if (v.Decode(f, r)) {
            // m &= m - 1 clears the lowest set bit, so the loop runs once per updated slot: 0b1010
            // gives s = 1, then s = 3, then ends. Only these entries of r.value are read.
            for (std::uint32_t m = r.updated; m != 0; m &= m - 1) {
                const int s = std::countr_zero(m);
                held[s] = r.value[s];
            }
            PublishDrivingInputs(&record, static_cast<float>(vehicle::SteeringInput(p, held[vehicle::kSteering])),
                                 static_cast<float>(vehicle::PedalInput(held[vehicle::kThrottle], p.throttleFullScale)),
                                 static_cast<float>(vehicle::PedalInput(held[vehicle::kBrake], p.brakeFullScale)));
        }
        benchmark::ClobberMemory();
    }
    // The total is divided by the iterations, so a rare allocation shows as a small fraction
    // rather than a whole number.
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

// The lookup alone, without the profile's slots and the record.
template <bool kMultiplexed>
void LookupOnly(benchmark::State& state) {
    const std::vector<CanFrame> frames = RealisticMix();
    const vehicle::VehicleProfile v = BenchProfile(kMultiplexed);
    vehicle::ProfileReading r;
    std::size_t i = 0;
    for (auto _ : state) {
        // Using the result keeps the compiler from dropping the call. The time above this in the
        // other benchmark is the cost of holding, scaling and publishing the values.
        benchmark::DoNotOptimize(v.Decode(frames[i++ % frames.size()], r));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ProfileDecodeAndPublish<false>)->Name("profile decode+publish");
BENCHMARK(LookupOnly<false>)->Name("profile decode");
BENCHMARK(ProfileDecodeAndPublish<true>)->Name("profile decode+publish, multiplexed");
BENCHMARK(LookupOnly<true>)->Name("profile decode, multiplexed");

}  // namespace

BENCHMARK_MAIN();
