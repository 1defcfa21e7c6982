// Decode + publish per frame, over the identifiers in the proportions a car
// sends them (steering and pedals at 10 ms, the rest slower), without and
// with the two texts formatted. Allocations on the path are counted by
// replacing the global operator new: the "allocs/frame" counter must be 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "decoder/decode_frame.h"
#include "shared_record/shared_record.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<CanFrameEntry> RealisticMix() {
    // Frames per second of each identifier on the vehicle's bus.
    const struct { std::int32_t id; int perSecond; } rates[] = {
        {0x264, 100}, {0x120, 100}, {0x279, 100}, {0x28C, 100}, {0x268, 50},
        {0x3B6, 50},  {0x260, 20},  {0x605, 10},  {0x601, 10},  {0x1A3, 100}, {0x7DF, 20}};
    std::vector<CanFrameEntry> frames;
    std::mt19937 rng(1);
    for (const auto& r : rates)
        for (int i = 0; i < r.perSecond; ++i) {
            CanFrameEntry e;
            e.id = r.id;
            for (auto& b : e.data) b = static_cast<std::uint8_t>(rng());
            e.dlc = 8;
            frames.push_back(e);
        }
    std::shuffle(frames.begin(), frames.end(), rng);
    return frames;
}

struct DiscardTexts : ControlTexts {
    void SetTexts(const ControlText* texts, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(texts[i].text[0]);
    }
};

template <bool WithTexts>
void DecodeAndPublish(benchmark::State& state) {
    const std::vector<CanFrameEntry> frames = RealisticMix();
    TShareMsg record{};
    DiscardTexts dialog;
    VehicleSignals& s = Signals();
    std::size_t i = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        const CanFrameEntry& f = frames[i++ % frames.size()];
        if constexpr (WithTexts) DecodeFrame(f, dialog);
        else DecodeSignals(f, s);
        PublishDrivingInputs(&record, s.steering.load(std::memory_order_relaxed),
                             s.throttle.load(std::memory_order_relaxed), s.brake.load(std::memory_order_relaxed));
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(DecodeAndPublish<false>)->Name("decode+publish");
BENCHMARK(DecodeAndPublish<true>)->Name("decode+texts+publish");

}  // namespace

BENCHMARK_MAIN();
