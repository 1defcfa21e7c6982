// The plug-in feeding a car from the shared record: real POSIX shared
// memory, published in this process or by a second one (shm_peer).
#include <gmock/gmock.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "support/run_process.h"
#include "plugin_host_fixture.h"
#include "shared_record/shared_record.h"

using ::testing::ElementsAre;

namespace {

// The bridge's side of the record, as Velmar holds it after Connect CAN.
class Bridge {
public:
    Bridge() : record_(CreateSharedRecord()) {}
    ~Bridge() { Close(); }
    bool ok() const { return record_.status == ShmStatus::Ok; }
    void Publish(float steering, float throttle, float brake) {
        PublishDrivingInputs(record_.view, steering, throttle, brake);
    }
    void StoreBits(std::uint32_t steering, std::uint32_t gas, std::uint32_t brake) {
        share_msg::StoreField(record_.view->SteeringAngle, std::bit_cast<float>(steering));
        share_msg::StoreField(record_.view->GasPedal, std::bit_cast<float>(gas));
        share_msg::StoreField(record_.view->BreakPedal, std::bit_cast<float>(brake));
    }
    void Close() {
        ReleaseSharedRecord(record_.mapping, record_.view);
        record_ = SharedRecord{};
    }

private:
    SharedRecord record_;
};

bool RecordExists() {
    const SharedRecordHandle h = OpenSharedRecordForReading();
    CloseSharedRecord(h.handle);
    return h.status == ShmStatus::Ok;
}

// Tests of other build trees may hold the one record for a moment.
bool RecordGoneWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (RecordExists()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class Feeding : public PluginHost {
protected:
    void SetUp() override {
        ASSERT_TRUE(RecordGoneWithin(std::chrono::seconds(3))) << "another process holds \"ucwinroadwithcan\"; rerun when it is gone";
        PluginHost::SetUp();
        Run("load ${SARNOBEL}\n"
            "spawn A 0 0 90 0\n"
            "inputs A 0.125 0.25 0.375 7\n");  // the host's own values
    }

    void ControlCarA() {
        Run("click controlVehicleWithCANMenu\n"
            "report A\n"
            "step 2\n");
    }

    DrivingInputs Last() { return Car("A").HostLastInputs(); }
};

TEST_F(Feeding, CarDrivesOnGasBrakeAndSteeringFromTheRecord) {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    bridge.Publish(-390, 1.5, 3);  // SteeringAngle -0.5, GasPedal 0.5, BreakPedal 0.2
    ControlCarA();
    EXPECT_THAT(CallsDuring("click"), ::testing::Contains(
        "main menu:controlVehicleWithCANMenu.SetCaption \"已成功打开内存映射文件！\""));
    Run("expect-caption controlVehicleWithCANMenu \"Stop control with CAN\"\n"
        "expect-inputs A 0.5 0.2 -0.5 7\n");  // the fourth keeps the host's value
    bridge.Publish(780, 6, 0);
    Run("step 2\n"
        "expect-inputs A 1 0 1 7\n");
    // Off again: the host's own values come back.
    Run("click controlVehicleWithCANMenu\n"
        "step 2\n"
        "expect-inputs A 0.125 0.25 0.375 7\n");
}

struct BitsCase {
    const char* name;
    std::uint32_t steering, gas, brake;
};

// Test names show the row name, not the bytes of the row.
void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.name; }

class FeedingBits : public Feeding, public ::testing::WithParamInterface<BitsCase> {};

TEST_P(FeedingBits, ArriveUnchanged) {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    const BitsCase& c = GetParam();
    bridge.StoreBits(c.steering, c.gas, c.brake);
    ControlCarA();
    const DrivingInputs in = Last();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(in.throttle), c.gas);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(in.brake), c.brake);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(in.steering), c.steering);
    EXPECT_EQ(in.fourth, 7.0f);
}

INSTANTIATE_TEST_SUITE_P(Patterns, FeedingBits,
                         ::testing::Values(BitsCase{"NaNsWithPayloads", 0x7FC12345u, 0xFFA00001u, 0x7F800001u},
                                           BitsCase{"Infinities", 0x7F800000u, 0xFF800000u, 0x7F800000u},
                                           BitsCase{"NegativeZeroDenormalAndHuge", 0x80000000u, 0x00000001u,
                                                    0x7F7FFFFFu}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Feeding, StartBeforeTheBridgeFeedsNothingUntilControlIsSwitchedOffAndOn) {
    ControlCarA();
    EXPECT_THAT(CallsDuring("click"), ::testing::Not(::testing::Contains(::testing::HasSubstr("已成功"))));
    // Control is on and the car is held, but it drives on the host's values.
    Run("expect-caption controlVehicleWithCANMenu \"Stop control with CAN\"\n"
        "expect-handler A true\n"
        "expect-inputs A 0.125 0.25 0.375 7\n");

    Bridge bridge;  // the bridge connects now
    ASSERT_TRUE(bridge.ok());
    bridge.Publish(-390, 1.5, 3);
    Run("step 3\n"
        "expect-inputs A 0.125 0.25 0.375 7\n");

    Run("click controlVehicleWithCANMenu\n"
        "click controlVehicleWithCANMenu\n"
        "report A\n"
        "step 2\n"
        "expect-inputs A 0.5 0.2 -0.5 7\n");
}

TEST_F(Feeding, BridgeRestartedWhileInControlKeepsFeedingTheNewValues) {
    auto bridge = std::make_unique<Bridge>();
    ASSERT_TRUE(bridge->ok());
    bridge->Publish(-390, 1.5, 3);
    ControlCarA();
    Run("expect-inputs A 0.5 0.2 -0.5 7");

    bridge.reset();  // Velmar closes: the plug-in's handle keeps the record, and its last values
    Run("step 2\n"
        "expect-inputs A 0.5 0.2 -0.5 7\n");

    // A new bridge process connects and publishes, then exits.
    const ProcessResult peer = RunProcess({SHM_PEER_PATH, "publish", "195", "2.25", "12"});
    ASSERT_EQ(peer.exitCode, 0);
    Run("step 2\n"
        "expect-inputs A 0.75 0.8 0.25 7\n");
    EXPECT_THAT(CallsSince("expect-inputs A 0.5 0.2 -0.5 7"), ::testing::IsEmpty());  // nothing reopened
}

}  // namespace
