// Waiting for physics steps: a wait whose steps do not come is a failure,
// never a quiet return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "simulator.h"

namespace {

TEST(SimulatorWait, StepsThatDoNotComeFailTheWait) {
    HostTrace trace;
    SimulatorOptions options{100, nullptr, nullptr};
    options.stepAllowance = 0.2;
    Simulator sim(trace, options);
    ASSERT_TRUE(sim.SpawnCar("A", VehicleState{}).ok());

    // The physics thread stalls inside a step until released.
    static std::atomic<bool> stall{false}, stalled{false};
    sim.SetStepObserver(
        [](void*, const SimCar&, const SimCar::Step&) {
            while (stall.load()) {
                stalled.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        nullptr);
    ASSERT_TRUE(sim.WaitSteps(2).ok());
    stall.store(true);
    while (!stalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const HostStatus stalledWait = sim.WaitSteps(3);
    stall.store(false);
    EXPECT_EQ(stalledWait.error, "only 0 of 3 steps came within 0.3 s");
    EXPECT_TRUE(sim.RunUntil(sim.Time() + 0.05).ok());

    sim.StopPhysics();
    EXPECT_EQ(sim.WaitSteps(1).error, "the physics has stopped: no step will come");
    EXPECT_TRUE(sim.RunUntil(0).ok());  // already there, nothing to wait for
}

}  // namespace
