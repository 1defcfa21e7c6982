// Control switched on and off 1,000 times while the physics thread asks the
// held car for its inputs at 1 kHz. Run under ThreadSanitizer and
// AddressSanitizer: the driving-input handler must never read a view that
// has been unmapped, and every step sees either the record's values or the
// host's own, never a mixture.
#include <atomic>

#include "plugin_host_fixture.h"
#include "shared_record/shared_record.h"

namespace {

constexpr DrivingInputs kHost{0.125f, 0.25f, 0.375f, 7.0f};
constexpr DrivingInputs kRecord{0.5f, 0.2f, -0.5f, 7.0f};  // published below

bool Same(const DrivingInputs& a, const DrivingInputs& b) {
    return a.throttle == b.throttle && a.brake == b.brake && a.steering == b.steering && a.fourth == b.fourth;
}

struct StepCounts {
    std::atomic<int> fed{0};
    std::atomic<int> unfed{0};
    std::atomic<int> wrong{0};
};

void CountStep(void* context, const SimCar&, const SimCar::Step& step) {
    auto& counts = *static_cast<StepCounts*>(context);
    if (step.fed) {
        ++counts.fed;
        if (!Same(step.inputs, kRecord)) ++counts.wrong;
    } else {
        ++counts.unfed;
        if (!Same(step.inputs, kHost)) ++counts.wrong;
    }
}

class Stress : public PluginHost {
protected:
    double RateHz() const override { return 1000; }
};

TEST_F(Stress, ThousandTogglesWhileThePhysicsRuns) {
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok);
    PublishDrivingInputs(bridge.view, -390, 1.5, 3);

    StepCounts counts;
    Run("load ${SARNOBEL}\n"
        "spawn A\n"
        "inputs A 0.125 0.25 0.375 7\n");
    sim_->SetStepObserver(&CountStep, &counts);

    TMenuItem* item = sim_->FindMenuItem(kItem);
    ASSERT_NE(item, nullptr);
    for (int toggle = 0; toggle < 1000; ++toggle) {
        item->Click();
        if (toggle % 2 == 0) {
            sim_->Report("A", 0);
            if (toggle % 20 == 0) sim_->WaitSteps(2);  // now and then let it be fed for sure
        }
    }
    sim_->WaitSteps(2);
    sim_->SetStepObserver(nullptr, nullptr);

    EXPECT_EQ(counts.wrong.load(), 0);
    EXPECT_GT(counts.fed.load(), 0);
    EXPECT_EQ(item->Caption(), u"Start control with CAN");  // an even number of clicks
    EXPECT_FALSE(Car("A").HostHandler());
    ReleaseSharedRecord(bridge.mapping, bridge.view);
}

}  // namespace
