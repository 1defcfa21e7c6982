// The plug-in's entry points, its menu item and its choice of car, against
// the in-process host. Switching control on opens the shared record if there
// is one; these tests do not depend on whether there is.
#include <gmock/gmock.h>

#include <regex>

#include "f8plugincore/utf16.h"
#include "plugin_host_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class Lifecycle : public PluginHost {};

TEST_F(Lifecycle, RegisterUserPluginReplacesTheStringsItIsGiven) {
    Run("load ${SARNOBEL}");
    PluginReport report;
    ASSERT_TRUE(sim_->RegisterPlugin(SARNOBEL_PATH, &report).ok());
    // The host passes strings that already hold "(previous ...)".
    EXPECT_EQ(report.name, "Marvoth");
    EXPECT_EQ(report.version, "10.2.0");
    EXPECT_FALSE(report.author.empty());
    EXPECT_EQ(report.author.find("previous"), std::string::npos);
}

// Menu items created before a name is set are traced as #<serial>.
std::vector<std::string> WithoutSerials(std::vector<std::string> lines) {
    for (std::string& l : lines) l = std::regex_replace(l, std::regex("#[0-9]+"), "#n");
    return lines;
}

// Of the calls the plug-in makes while it is built, only these are fixed:
// event 193 is registered before anything else is done with the host's
// services, and the item goes in at index 0 of the parent menu.
TEST_F(Lifecycle, LoadRegistersEvent193FirstAndPutsTheItemAtTheTopOfTheParentMenu) {
    Run("load ${SARNOBEL}");
    const std::vector<std::string> calls = WithoutSerials(CallsDuring("load"));
    const auto firstUse = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c != "main TF8PluginClass.AfterConstruction" && c.find(".QueryInterface ") == std::string::npos;
    });
    ASSERT_NE(firstUse, calls.end());
    EXPECT_EQ(*firstUse, "main app.RegisterEventHandler 193 h1");
    EXPECT_THAT(calls, Contains("main menu:ToolsMenu.Insert 0 controlVehicleWithCANMenu"));
    Run("expect-items 2\n"
        "expect-index controlVehicleWithCANMenu 0\n"
        "expect-index OptionsMenu 1\n"
        "expect-caption controlVehicleWithCANMenu \"Start control with CAN\"\n"
        "expect-enabled controlVehicleWithCANMenu true\n"
        // the click handler is set: a click switches control on
        "click controlVehicleWithCANMenu\n"
        "expect-caption controlVehicleWithCANMenu \"Stop control with CAN\"\n");
}

TEST_F(Lifecycle, SecondLoadMakesNoSecondInstance) {
    Run("load ${SARNOBEL}\n"
        "load ${SARNOBEL}\n"
        "expect-items 2\n");
    EXPECT_THAT(CallsDuring("load"), IsEmpty());
    EXPECT_EQ(sim_->Services().HostEventHandlerCount(), 1u);
}

TEST_F(Lifecycle, UnloadThenLoadGivesAFreshItemAtIndexZero) {
    Run("load ${SARNOBEL}\n"
        "click controlVehicleWithCANMenu\n"
        "unload ${SARNOBEL}\n"
        "expect-items 1\n"
        "load ${SARNOBEL}\n"
        "expect-items 2\n"
        "expect-index controlVehicleWithCANMenu 0\n"
        "expect-caption controlVehicleWithCANMenu \"Start control with CAN\"\n");
    EXPECT_EQ(sim_->Services().HostEventHandlerCount(), 1u);
    EXPECT_EQ(sim_->LogServer().HostHandlerCount(), 0u);
    // The fresh instance starts with control off: one click switches it on.
    Run("click controlVehicleWithCANMenu\n"
        "expect-caption controlVehicleWithCANMenu \"Stop control with CAN\"\n");
}

TEST_F(Lifecycle, UnloadWithoutInstanceDoesNothing) {
    Run("load ${SARNOBEL}\n"
        "unload ${SARNOBEL}\n"
        "unload ${SARNOBEL}\n");
    EXPECT_THAT(CallsDuring("unload"), IsEmpty());
}

// Fixed on the way out: event 193 is unregistered before anything else,
// the item leaves the menu, and the held car is released (its driving-input
// handler cleared, then its destroy handler removed) before the plug-in
// unsubscribes and its base class is torn down.
TEST_F(Lifecycle, UnloadWhileInControlUnregistersFirstAndReleasesTheCarBeforeItGoes) {
    Run("load ${SARNOBEL}\n"
        "spawn A\n"
        "click controlVehicleWithCANMenu\n"
        "report A\n"
        "unload ${SARNOBEL}\n");
    const std::vector<std::string> calls = CallsDuring("unload");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "main app.UnregisterEventHandler 193 h1");
    EXPECT_EQ(calls.back(), "main TF8PluginClass.BeforeDestruction");
    const auto at = [&](const std::string& call) {
        const auto it = std::find(calls.begin(), calls.end(), call);
        EXPECT_NE(it, calls.end()) << call;
        return it - calls.begin();
    };
    const auto removed = at("main menu:ToolsMenu.Remove controlVehicleWithCANMenu");
    const auto cleared = at("main car:A.SetDrivingInputsHandler nil");
    const auto undestroy = at("main car:A.RemoveDestroyHandler h4");
    const auto unsubscribed = at("main logserver.Unsubscribe h2");
    EXPECT_LT(removed, cleared);
    EXPECT_LT(cleared, undestroy);
    EXPECT_LT(undestroy, unsubscribed);
    // Nothing of the plug-in is left in the host.
    EXPECT_EQ(sim_->Services().HostEventHandlerCount(), 0u);
    EXPECT_EQ(sim_->LogServer().HostHandlerCount(), 0u);
    EXPECT_EQ(sim_->LogServer().HostSubscriptionCount(), 0u);
    EXPECT_FALSE(Car("A").HostHandler());
    EXPECT_EQ(Car("A").HostDestroyHandlerCount(), 0u);
    EXPECT_EQ(Car("A").HostReferences(), 1);  // the host's own
    Run("expect-items 1");
}

TEST_F(Lifecycle, Event193GreysAndEnablesTheItemWithoutTouchingItsCaption) {
    Run("load ${SARNOBEL}\n"
        "event 193 false\n"
        "expect-enabled controlVehicleWithCANMenu false\n"
        "expect-caption controlVehicleWithCANMenu \"Start control with CAN\"\n"
        "click controlVehicleWithCANMenu\n"  // a greyed item cannot be clicked
        "expect-caption controlVehicleWithCANMenu \"Start control with CAN\"\n"
        "event 192 true\n"
        "expect-enabled controlVehicleWithCANMenu false\n"
        "event 193 true\n"
        "expect-enabled controlVehicleWithCANMenu true\n"
        "expect-caption controlVehicleWithCANMenu \"Start control with CAN\"\n");
    EXPECT_THAT(CallsDuring("event 193 true"), ElementsAre("main menu:controlVehicleWithCANMenu.SetEnabled true"));
}

TEST_F(Lifecycle, ClicksSwitchControlOnAndOff) {
    Run("load ${SARNOBEL}\n"
        "click controlVehicleWithCANMenu\n"
        "expect-caption controlVehicleWithCANMenu \"Stop control with CAN\"\n");
    // Whether or not the record exists, the last caption of the click is Stop;
    // the success caption, if set, came just before it.
    std::vector<std::string> on = CallsDuring("click");
    if (on.front().find("已成功") != std::string::npos) {
        EXPECT_EQ(on.front(), "main menu:controlVehicleWithCANMenu.SetCaption \"已成功打开内存映射文件！\"");
        on.erase(on.begin());
    }
    EXPECT_THAT(on, ElementsAre("main menu:controlVehicleWithCANMenu.SetCaption \"Stop control with CAN\"",
                                "main app.GetLogServer", "main logserver.Subscribe h2 flags=1 interval=1000 count=1",
                                "main logserver.AddLogHandlers [h2]"));
    Run("click controlVehicleWithCANMenu\n"
        "expect-caption controlVehicleWithCANMenu \"Start control with CAN\"\n");
    EXPECT_THAT(CallsDuring("click"),
                ElementsAre("main logserver.RemoveLogHandlers [h2]", "main app.GetLogServer",
                            "main logserver.Unsubscribe h2",
                            "main menu:controlVehicleWithCANMenu.SetCaption \"Start control with CAN\""));
}

// Car selection ------------------------------------------------------------

class CarSelection : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        Run("load ${SARNOBEL}\n"
            "spawn A\n"
            "spawn B 0 10\n"
            "thing T\n"
            "click controlVehicleWithCANMenu\n"
            "report A\n");
    }
};

TEST_F(CarSelection, TheReportedCarGetsBothHandlers) {
    EXPECT_THAT(CallsDuring("report A"),
                ElementsAre("main car:A.QueryInterface IF8CarInstance -> ok", "main car:A.SetDrivingInputsHandler h3",
                            "main car:A.AddDestroyHandler h4"));
    Run("expect-handler A true\nexpect-handler B false\n");
}

TEST_F(CarSelection, TheSameCarReportedAgainIsLeftAlone) {
    for (int i = 0; i < 5; ++i) Run("report A");
    EXPECT_THAT(CallsDuring("report A"), ElementsAre("main car:A.QueryInterface IF8CarInstance -> ok",
                                                     "main car:A.GetId -> 1", "main car:A.GetId -> 1"));
    EXPECT_EQ(CallsWith("SetDrivingInputsHandler").size(), 1u);
    EXPECT_EQ(CallsWith("AddDestroyHandler").size(), 1u);
    EXPECT_EQ(Car("A").HostDestroyHandlerCount(), 1u);
}

TEST_F(CarSelection, AnotherObjectWithTheSameIdCountsAsTheHeldCar) {
    RefPtr<SimCar> twin(new SimCar(trace_, "A-twin", Car("A").HostId(), {}));
    TLogInstanceIdInformation info{};
    sim_->LogServer().HostReport(twin->AsObject(), 0, info);
    EXPECT_FALSE(twin->HostHandler());
    EXPECT_TRUE(Car("A").HostHandler());
}

TEST_F(CarSelection, CarBReplacesCarAAfterAIsReleased) {
    Run("report B");
    // A's id, then B's, are compared first; A is released before B is taken.
    EXPECT_THAT(CallsDuring("report B"),
                ElementsAre("main car:B.QueryInterface IF8CarInstance -> ok", "main car:A.GetId -> 1",
                            "main car:B.GetId -> 2", "main car:A.SetDrivingInputsHandler nil",
                            "main car:A.RemoveDestroyHandler h4", "main car:B.SetDrivingInputsHandler h3",
                            "main car:B.AddDestroyHandler h4"));
    EXPECT_EQ(Car("A").HostReferences(), 1);  // only the host holds A now
    EXPECT_EQ(Car("A").HostDestroyHandlerCount(), 0u);
    Run("expect-handler A false\nexpect-handler B true\n");
}

TEST_F(CarSelection, ReportsWithFirstByteNotZeroAndNonCarsAreIgnored) {
    Run("report B 1");
    EXPECT_THAT(CallsDuring("report B 1"), IsEmpty());
    Run("report B 255");
    EXPECT_THAT(CallsDuring("report B 255"), IsEmpty());
    Run("report T");
    EXPECT_THAT(CallsDuring("report T"), ElementsAre("main thing:T.QueryInterface IF8CarInstance -> none"));
    Run("expect-handler A true\nexpect-handler B false\n");
}

TEST_F(CarSelection, DestroyedCarIsDroppedWithoutACallAndTheNextOneIsHeld) {
    RefPtr<SimCar> a(&Car("A"));  // keep the object to count its references
    Run("destroy A");
    EXPECT_THAT(CallsDuring("destroy A"), IsEmpty());
    EXPECT_EQ(a->HostReferences(), 1);  // ours: the plug-in dropped its reference
    Run("expect-caption controlVehicleWithCANMenu \"Stop control with CAN\"\n"
        "report B\n");
    EXPECT_THAT(CallsDuring("report B"),
                ElementsAre("main car:B.QueryInterface IF8CarInstance -> ok", "main car:B.SetDrivingInputsHandler h3",
                            "main car:B.AddDestroyHandler h4"));
    Run("click controlVehicleWithCANMenu\n"
        "unload ${SARNOBEL}\n");
    EXPECT_THAT(CallsSince("destroy A"), ::testing::Each(::testing::Not(::testing::HasSubstr("car:A"))));
}

TEST_F(CarSelection, StopAndStartAgainTakesTheSameCarAgain) {
    Run("click controlVehicleWithCANMenu\n"
        "expect-handler A false\n"
        "click controlVehicleWithCANMenu\n"
        "report A\n"
        "expect-handler A true\n");
    EXPECT_THAT(CallsDuring("report A"),
                ElementsAre("main car:A.QueryInterface IF8CarInstance -> ok", "main car:A.SetDrivingInputsHandler h3",
                            "main car:A.AddDestroyHandler h4"));
}

TEST_F(CarSelection, ASecondStopOnlyUnsubscribes) {
    Run("click controlVehicleWithCANMenu\n"
        "unload ${SARNOBEL}\n");
    const std::vector<std::string> calls = CallsDuring("unload");
    const auto freed = std::find(calls.begin(), calls.end(), "main menu:controlVehicleWithCANMenu.Free");
    ASSERT_NE(freed, calls.end());
    EXPECT_THAT(std::vector<std::string>(freed + 1, calls.end()),
                ElementsAre("main app.GetLogServer", "main logserver.Unsubscribe h2 (not subscribed)",
                            "main TF8PluginClass.BeforeDestruction"));
}

TEST_F(CarSelection, ReportsWhileControlIsOffReachNobody) {
    Run("click controlVehicleWithCANMenu\n"
        "report B\n");
    EXPECT_THAT(CallsDuring("report B"), IsEmpty());
}

}  // namespace
