// ns per call of Sarnobel's driving-input handler, called as the host's
// physics thread calls it: through the method reference that the plug-in
// installed on the held car. With the record mapped it tests one pointer and
// copies three floats; without it, it only tests the pointer. Run it through
// tests/support/private-shm.sh: it creates the named record.
#include <benchmark/benchmark.h>

#include "scenario.h"
#include "shared_record/shared_record.h"
#include "simulator.h"

namespace {

// A host with the plug-in loaded, control on and car A held.
struct HeldCar {
    HostTrace trace{nullptr, false};
    // 1 Hz: the physics thread stays out of the way.
    Simulator sim{trace, SimulatorOptions{1, nullptr, nullptr}};
    TF8DrivingInputsHandler handler;

    HeldCar() {
        const ScenarioScript script = ParseScenario(
            "load ${SARNOBEL}\nspawn A\nclick controlVehicleWithCANMenu\nreport A\n", {{"SARNOBEL", SARNOBEL_PATH}});
        if (!script.ok() || !RunScenario(sim, script.commands).ok()) return;
        handler = sim.FindCar("A")->HostHandler();
    }
};

void Call(benchmark::State& state, HeldCar& host) {
    if (!host.handler) {
        state.SkipWithError("the plug-in installed no handler");
        return;
    }
    float throttle = 0.1f, brake = 0.2f, steering = 0.3f, fourth = 0.4f;
    for (auto _ : state) {
        host.handler(0.0, throttle, brake, steering, fourth);
        benchmark::DoNotOptimize(throttle);
        benchmark::DoNotOptimize(brake);
        benchmark::DoNotOptimize(steering);
        benchmark::ClobberMemory();
    }
}

void BM_OnCalculateDrivingInputs_RecordMapped(benchmark::State& state) {
    const SharedRecord bridge = CreateSharedRecord();
    if (bridge.status != ShmStatus::Ok) {
        state.SkipWithError("cannot create the shared record");
        return;
    }
    PublishDrivingInputs(bridge.view, -390, 1.5, 3);
    {
        HeldCar host;
        Call(state, host);
    }
    ReleaseSharedRecord(bridge.mapping, bridge.view);
}
BENCHMARK(BM_OnCalculateDrivingInputs_RecordMapped);

void BM_OnCalculateDrivingInputs_NoRecord(benchmark::State& state) {
    HeldCar host;
    Call(state, host);
}
BENCHMARK(BM_OnCalculateDrivingInputs_NoRecord);

// Velmar's side of the same record: ns per publication into the mapped view
// (decode_bench publishes into plain memory).
void BM_PublishDrivingInputs_RecordMapped(benchmark::State& state) {
    const SharedRecord bridge = CreateSharedRecord();
    if (bridge.status != ShmStatus::Ok) {
        state.SkipWithError("cannot create the shared record");
        return;
    }
    float steering = -390;
    for (auto _ : state) {
        PublishDrivingInputs(bridge.view, steering, 1.5f, 3.0f);
        steering += 1.0f;
        benchmark::ClobberMemory();
    }
    ReleaseSharedRecord(bridge.mapping, bridge.view);
}
BENCHMARK(BM_PublishDrivingInputs_RecordMapped);

}  // namespace

BENCHMARK_MAIN();
