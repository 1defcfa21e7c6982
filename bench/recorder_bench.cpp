// The recorder's cost per tick: the line alone, and the whole tick (local
// time, open for appending, read the signals, write, close) against a real
// file. The file goes in the working directory unless VELMAR_BENCH_DIR names
// another; it is removed at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "decoder/vehicle_signals.h"
#include "recorder/recorder.h"

namespace {

std::filesystem::path BenchFile() {
    const char* dir = std::getenv("VELMAR_BENCH_DIR");
    return std::filesystem::path(dir ? dir : ".") / "recorder_bench_record.txt";
}

void SetTypicalSignals() {
    const float values[12] = {-123.4f, 56.5f, 38.4f, 4.2f, -21.593f, -21.593f, -0.13f, 17.0f, 1234.5f, 98.7f, -1e-7f, 0.1f};
    for (std::size_t i = 0; i < 12; ++i) (Signals().*kSignalFields[i].member).store(values[i]);
}

void BM_ComposeRecordLine(benchmark::State& state) {
    SetTypicalSignals();
    float values[12];
    for (std::size_t i = 0; i < 12; ++i) values[i] = (Signals().*kSignalFields[i].member).load();
    char line[kRecordLineMax];
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes += ComposeRecordLine(CurrentLocalTime(), values, line);
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ComposeRecordLine);

void BM_RecordTick(benchmark::State& state) {
    SetTypicalSignals();
    const std::string path = BenchFile().string();
    std::filesystem::remove(path);
    long failed = 0;
    for (auto _ : state) failed += RecordTick(path.c_str()) ? 0 : 1;
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["fileKiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024.0;
    std::filesystem::remove(path);
}
BENCHMARK(BM_RecordTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
