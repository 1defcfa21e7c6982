// Velmar's dialog with a vehicle profile (the dialog core and a recording
// window): a profile that cannot be used fails Connect CAN before the bus
// is touched, VELMAR_VEHICLE_PROFILE wins over the stored choice, and the
// labels and the status name the profile's signals and file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "acquisition/bridge_state.h"
#include "app/resource.h"
#include "app/velmar_dlg.h"
#include "decoder/decode_frame.h"
#include "fake_window.h"
#include "settings/can_settings.h"
#include "settings/vehicle_choice.h"
#include "support/can/memory_bus.h"
#include "support/no_new_threads.h"
#include "support/test_dir.h"
#include "support/wait_for.h"
#include "support/vehicle/held_profile_read.h"
#include "support/vehicle/test_van.h"
#include "vehicle/profile.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StoredProfile final : public CanSettings {
public:
    StoredCanSettings Read() override {
        StoredCanSettings s;
        s.vehicleProfile = profile;
        return s;
    }
    std::string Save(const CanChoice&) override { return std::string(); }
    std::string Location() override { return "/nowhere/Velmar.conf"; }
    std::string profile;
};

class ProfileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv(kVehicleProfileVariable);
        dir = TestDir("profile-dialog");
        good = test_van::Write(dir);
        Bridge().channelHandle.store(-1);
        SelectCanBackend(&bus);
        SelectCanSettings(&settings);
        dlg.Attach(window);
        ASSERT_TRUE(dlg.OnInitDialog());
    }
    void TearDown() override {
        dlg.WindowDestroying();
        ReleaseSharedRecord(Bridge().mappingHandle.exchange(0), Bridge().view.exchange(nullptr));
        SelectCanSettings(nullptr);
        SelectCanBackend(nullptr);
        Bridge().channelHandle.store(-1);
        unsetenv(kVehicleProfileVariable);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Connect CAN, and the UI loop's part once the profile is read.
    void Connect() {
        EXPECT_TRUE(dlg.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
        if (dlg.IsLoadingProfile()) ServeLoad();
    }
    void ServeLoad() {
        ASSERT_TRUE(window.TakeWorkerDone(10s)) << "the load did not end";
        dlg.WorkerDone();
    }
    std::string Details() const { return window.tips.count(IDC_STATUS_DETAIL) ? window.tips.at(IDC_STATUS_DETAIL) : ""; }
    std::string Label(int slot) const { return window.texts.at(IDC_LABEL_FIRST + slot); }

    std::string dir, good;
    MemoryCanBus bus;
    StoredProfile settings;
    FakeWindow window;
    CVelmarDlg dlg;
};

TEST_F(ProfileDialogTest, AProfileThatCannotBeUsedFailsConnectBeforeTheBusIsTouched) {
    struct Case {
        const char* what;
        std::string profile;  // written as bad.profile unless empty
        std::string dbc;
        std::string reason;   // in the details, FILE:LINE first where there is a line
    };
    const std::string profileFile = dir + "/bad.profile";
    const Case cases[] = {
        {"a missing file", "", test_van::kDbc, "cannot read profile '" + dir + "/missing.profile'"},
        {"a DBC error", test_van::kProfile, std::string(test_van::kDbc) + "\"stray\"\n", dir + "/van.dbc:"},
        {"a message the DBC's reader left out",
         std::string(test_van::kProfile) + "record = Broken.X\n", std::string(test_van::kDbc) + "BO_ 5 Broken 8 Gateway\n",
         profileFile + ":11: message Broken is left out of " + dir + "/van.dbc (" + dir + "/van.dbc:"},
        {"a name the DBC lacks",
         std::string(test_van::kProfile) + "record = Brakes.Tmp\n", test_van::kDbc,
         profileFile + ":11: message Brakes in " + dir + "/van.dbc has no signal Tmp (did you mean Temp?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.profile = c.profile.empty() ? dir + "/missing.profile" : test_van::Write(dir, c.profile, "bad.profile", c.dbc);
        window.boxes.clear();
        Connect();
        EXPECT_EQ(bus.OpenCalls(), 0) << "the bus was not touched";
        EXPECT_FALSE(dlg.IsReaderRunning());
        EXPECT_EQ(window.texts[IDC_STATUS], "Vehicle profile cannot be used");
        EXPECT_NE(Details().find(c.reason), std::string::npos) << Details();
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].text, "Fail to open CAN bus");
        EXPECT_EQ(Bridge().view.load(), nullptr) << "no record created";
    }
    // Mended, the next Connect CAN goes on.
    settings.profile = good;
    Connect();
    EXPECT_EQ(bus.OpenCalls(), 1);
    EXPECT_TRUE(dlg.IsReaderRunning());
}

TEST_F(ProfileDialogTest, TheEnvironmentVariableWinsOverTheStoredProfile) {
    // A stored profile that cannot be used does not matter when the variable names a good one...
    settings.profile = dir + "/missing.profile";
    setenv(kVehicleProfileVariable, good.c_str(), 1);
    Connect();
    ASSERT_TRUE(dlg.IsReaderRunning()) << Details();
    ASSERT_NE(dlg.Profile(), nullptr);
    EXPECT_EQ(dlg.Profile()->Settings().fileName, good);
    dlg.Dispatch(CommandMessage(IDC_CLOSE));
}

TEST_F(ProfileDialogTest, AnEnvironmentVariableThatNamesABadProfileFailsEvenWithAGoodStoredOne) {
    settings.profile = good;
    setenv(kVehicleProfileVariable, (dir + "/missing.profile").c_str(), 1);
    Connect();
    EXPECT_EQ(bus.OpenCalls(), 0);
    EXPECT_NE(Details().find(std::string("named by ") + kVehicleProfileVariable), std::string::npos) << Details();
}

TEST_F(ProfileDialogTest, LabelsAndTheStatusNameTheProfile) {
    settings.profile = good;
    Connect();
    ASSERT_TRUE(dlg.IsReaderRunning()) << Details();
    // Each label as its control holds it on two lines: the role, the name
    // and the unit, the name shortened in the middle where it must be; the
    // tooltip has the whole of it.
    EXPECT_EQ(Label(0), "steering [deg]\nSteerAngle");
    EXPECT_EQ(window.tips[IDC_LABEL_FIRST], "steering: SteeringSensor.SteerAngle[deg]");
    EXPECT_EQ(Label(1), "palstance\nS\xE2\x80\xA6te [deg/s]") << "no room for the unit beside the role";
    EXPECT_EQ(Label(2), "throttle [%]\nAccelPos");
    EXPECT_EQ(Label(3), "brake [bar]\nPressure");
    EXPECT_EQ(Label(4), "Temp\n[deg C]");
    EXPECT_EQ(window.tips[IDC_LABEL_FIRST + 4], "Brakes.Temp[deg_C]");
    EXPECT_EQ(Label(5), "Brak\xE2\x80\xA6witch") << "no unit";
    EXPECT_EQ(Label(6), "Odo [km]");
    for (int slot = 7; slot < IDC_LABEL_COUNT; ++slot) EXPECT_EQ(Label(slot), "") << "no signal: no label";
    EXPECT_NE(window.texts[IDC_STATUS_DETAIL].find("profile van.profile"), std::string::npos)
        << window.texts[IDC_STATUS_DETAIL];
    EXPECT_NE(Details().find("profile " + good), std::string::npos) << "the tooltip has the whole path";

    // Back to the built-in table: its names again.
    dlg.Dispatch(CommandMessage(IDC_CLOSE));
}

// Signals whose names differ only after the first few letters, as real
// DBC files name them: each label still says what its field feeds, tells
// its signal from the others and shows its unit.
TEST_F(ProfileDialogTest, LabelsOfLookAlikeNamesStayApartAndShowTheirUnits) {
    const std::string dbc = R"(VERSION ""
BU_: Gateway
BO_ 291 Steering: 8 Gateway
 SG_ STEER_ANGLE : 0|16@1- (0.1,0) [-780|780] "deg" Vector__XXX
 SG_ STEER_RATE : 16|16@1+ (1,0) [0|1000] "deg/s" Vector__XXX
BO_ 512 Pedals: 8 Gateway
 SG_ ACCEL_PEDAL_POSITION : 0|8@1+ (0.5,0) [0|100] "%" Vector__XXX
 SG_ BRAKE_PRESSED : 8|1@1+ (1,0) [0|1] "" Vector__XXX
BO_ 768 Brakes: 8 Gateway
 SG_ BRAKE_PRESSURE : 0|16@1- (0.01,0) [-100|200] "bar" Vector__XXX
 SG_ BRAKE_PRESSURE_REAR : 16|16@1- (0.01,0) [-100|200] "bar" Vector__XXX
)";
    settings.profile = test_van::Write(dir, R"(dbc = van.dbc
steering = Steering.STEER_ANGLE
steering-full-scale = 540
palstance = Steering.STEER_RATE
throttle = Pedals.ACCEL_PEDAL_POSITION
throttle-full-scale = 100
brake = Brakes.BRAKE_PRESSURE
brake-full-scale = 60
record = Pedals.BRAKE_PRESSED, Brakes.BRAKE_PRESSURE_REAR
)", "look-alike.profile", dbc);
    Connect();
    ASSERT_TRUE(dlg.IsReaderRunning()) << Details();
    const struct {
        int slot;
        const char* role;  // "" for a record signal
        const char* unit;  // "" for none
        const char* start;  // of the name
    } fields[] = {{0, "steering", "[deg]", "ST"}, {1, "palstance", "[deg/s]", "S"}, {2, "throttle", "[%]", "AC"},
                  {3, "brake", "[bar]", "BR"},    {4, "", "", "BRA"},              {5, "", "[bar]", "BRA"}};
    std::set<std::string> seen;
    for (const auto& f : fields) {
        const std::string label = Label(f.slot);
        SCOPED_TRACE(label);
        EXPECT_TRUE(seen.insert(label).second) << "reads like another field's label";
        EXPECT_EQ(label.rfind(f.role, 0), 0u) << "the role first";
        EXPECT_NE(label.find(f.unit), std::string::npos) << "the unit";
        EXPECT_NE(label.find(f.start), std::string::npos) << "the name's start";
    }
    EXPECT_EQ(window.tips[IDC_LABEL_FIRST + 3], "brake: Brakes.BRAKE_PRESSURE[bar]") << "the whole in the tooltip";
    dlg.Dispatch(CommandMessage(IDC_CLOSE));
}

// Faults the DBC's reader stepped over: Connect CAN goes on and says how
// many, with the first of them in the tooltip.
TEST_F(ProfileDialogTest, ADbcWithWarningsConnectsAndTheDetailsCountThem) {
    settings.profile = test_van::Write(dir, test_van::kProfile, "warned.profile",
                                       std::string(test_van::kDbc) + "BO_ 5 Broken 8 Gateway\nCM_ SG_ 5 Gone \"x\";\n");
    Connect();
    ASSERT_TRUE(dlg.IsReaderRunning()) << Details();
    EXPECT_NE(window.texts[IDC_STATUS_DETAIL].find("profile: 1 warning"), std::string::npos)
        << window.texts[IDC_STATUS_DETAIL];
    EXPECT_NE(Details().find(dir + "/van.dbc:"), std::string::npos) << Details();
    EXPECT_NE(Details().find("message Broken left out"), std::string::npos) << Details();
    dlg.Dispatch(CommandMessage(IDC_CLOSE));
}

TEST_F(ProfileDialogTest, WithoutAProfileTheLabelsAreNotTouched) {
    Connect();
    ASSERT_TRUE(dlg.IsReaderRunning()) << Details();
    EXPECT_EQ(dlg.Profile(), nullptr);
    for (int slot = 0; slot < IDC_LABEL_COUNT; ++slot) EXPECT_EQ(window.texts.count(IDC_LABEL_FIRST + slot), 0u);
    EXPECT_EQ(Details().find("profile"), std::string::npos) << Details();
}

TEST_F(ProfileDialogTest, ConnectCanLoadsTheProfileOnAWorkerAndGoesOnWhenItIsRead) {
    settings.profile = good;
    HeldProfileRead held;
    EXPECT_TRUE(dlg.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    EXPECT_TRUE(held.Holding()) << "Connect CAN came back only once the load had ended";
    EXPECT_TRUE(dlg.IsLoadingProfile());
    EXPECT_EQ(window.texts[IDC_STATUS], "Loading vehicle profile van.profile\xE2\x80\xA6");
    EXPECT_EQ(window.tips[IDC_STATUS], "Loading vehicle profile " + good + "\xE2\x80\xA6");
    EXPECT_EQ(window.disabled, std::set<int>{IDC_CONNECT_CAN});
    EXPECT_EQ(bus.OpenCalls(), 0) << "the bus waits for the profile";

    // A second press meanwhile starts nothing.
    EXPECT_TRUE(dlg.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    EXPECT_EQ(held.Begun(), 1);
    EXPECT_FALSE(window.TakeWorkerDone(0ms));

    held.Release();
    ServeLoad();
    EXPECT_FALSE(dlg.IsLoadingProfile());
    EXPECT_TRUE(window.disabled.empty());
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(bus.OpenCalls(), 1);
    EXPECT_TRUE(dlg.IsReaderRunning());
    EXPECT_EQ(window.texts[IDC_STATUS], "Connected: channel 0");
    ASSERT_NE(dlg.Profile(), nullptr);
    EXPECT_EQ(dlg.Profile()->Settings().fileName, good);
    EXPECT_EQ(Label(4), "Temp\n[deg C]");
}

TEST_F(ProfileDialogTest, AProfileThatCannotBeUsedSaysSoWhenItsLoadEnds) {
    settings.profile = test_van::Write(dir, std::string(test_van::kProfile) + "record = Brakes.Tmp\n", "bad.profile");
    HeldProfileRead held;
    EXPECT_TRUE(dlg.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    EXPECT_TRUE(window.boxes.empty()) << "nothing said before the load ends";
    held.Release();
    ServeLoad();
    EXPECT_EQ(window.texts[IDC_STATUS], "Vehicle profile cannot be used");
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Fail to open CAN bus");
    EXPECT_TRUE(window.disabled.empty()) << "Connect CAN can be pressed again";
    EXPECT_EQ(bus.OpenCalls(), 0);
}

TEST_F(ProfileDialogTest, AReadThatCannotGetAThreadSaysSoAndTouchesNothing) {
    settings.profile = good;
    {
        NoNewThreads none;
        EXPECT_TRUE(dlg.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
        EXPECT_FALSE(dlg.IsLoadingProfile());
        EXPECT_EQ(window.texts[IDC_STATUS], "Vehicle profile not loaded");
        EXPECT_EQ(window.texts[IDC_STATUS_DETAIL], "the thread to read it could not be started");
        EXPECT_TRUE(window.disabled.empty());
        EXPECT_EQ(bus.OpenCalls(), 0);
    }
    // Threads can be made again: the next press loads and connects.
    Connect();
    EXPECT_TRUE(dlg.IsReaderRunning());
}

TEST_F(ProfileDialogTest, CloseWhileTheProfileLoadsEndsAtOnceAndTheLoadReachesNothing) {
    settings.profile = good;
    HeldProfileRead held;
    {
        FakeWindow own;
        CVelmarDlg closing;
        closing.Attach(own);
        ASSERT_TRUE(closing.OnInitDialog());
        EXPECT_TRUE(closing.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
        ASSERT_TRUE(held.WaitBegun());
        EXPECT_TRUE(closing.Dispatch(CommandMessage(IDC_CLOSE)));
        EXPECT_TRUE(held.Holding()) << "Close waited for the load";
        EXPECT_EQ(own.endResults, (std::vector<int>{win::kIdCancel}));
        EXPECT_FALSE(closing.IsLoadingProfile());
        closing.WindowDestroying();
        closing.WorkerDone();  // a wake that was on its way finds nothing
        EXPECT_EQ(bus.OpenCalls(), 0);
    }
    // The window and the dialog are gone; the read ends after them and its
    // worker with it, having touched neither (ASan watches).
    EXPECT_EQ(ProfileLoadsRunning(), 1);
    held.Release();
    ASSERT_TRUE(held.WaitEnded());
    EXPECT_TRUE(WaitFor([] { return ProfileLoadsRunning() == 0; }, 10s)) << "the worker did not end";
    EXPECT_EQ(bus.OpenCalls(), 0);
    EXPECT_EQ(Bridge().view.load(), nullptr);
}

}  // namespace
