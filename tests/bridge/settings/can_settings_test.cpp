// The stored CAN choice as Connect CAN uses it: which stored values are
// accepted, the bit rate reaching canSetBusParams as its constant, and a
// value that cannot be used failing the connect with a readable reason and
// without touching the bus.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/bridge_state.h"
#include "acquisition/connect_can.h"
#include "settings/can_settings.h"
#include "support/can/memory_bus.h"

namespace {

class FixedSettings final : public CanSettings {
public:
    StoredCanSettings stored;
    StoredCanSettings Read() override { return stored; }
    std::string Save(const CanChoice&) override { return "read-only"; }
    std::string Location() override { return "/cfg/Velmar.conf"; }
};

struct CheckCase {
    const char* device;
    const char* bitRate;
    const char* storeError;
    std::uint32_t rate;     // when accepted
    const char* message;    // "" when accepted, else a part of the error
};

TEST(CanSettingsCheck, AcceptsDevicesAndTheThreeBitRatesAndNamesWhatIsWrong) {
    const CheckCase cases[] = {
        {"", "", "", 500000, ""},
        {"socketcan:can1", "250000", "", 250000, ""},
        {"virtualcan:tcp://127.0.0.1:40001/can0", "1000000", "", 1000000, ""},
        {"nocolon", "", "", 0, "/cfg/Velmar.conf: CAN device \"nocolon\" is not <plugin>:<interface>"},
        {":can0", "", "", 0, "\":can0\" is not"},
        {"socketcan:", "", "", 0, "\"socketcan:\" is not"},
        {"", "125000", "", 0, "/cfg/Velmar.conf: bit rate \"125000\" is not 250000, 500000 or 1000000"},
        {"", "500000x", "", 0, "bit rate \"500000x\""},
        {"", "fast", "", 0, "bit rate \"fast\""},
        {"", "-500000", "", 0, "bit rate \"-500000\""},
        {"socketcan:can0", "500000", "cannot be read", 0, "/cfg/Velmar.conf: cannot be read"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " / " + c.bitRate + " / " + c.storeError);
        const CanChoiceRead r = CheckCanSettings({c.device, c.bitRate, c.storeError}, "/cfg/Velmar.conf");
        if (*c.message == '\0') {
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.choice.device, c.device);
            EXPECT_EQ(r.choice.bitRate, c.rate);
        } else {
            EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
            EXPECT_EQ(r.choice.device, "") << "defaults on an error";
        }
    }
}

class ConnectWithSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bridge().channelHandle.store(-1);
        SelectCanBackend(&bus);
        SelectCanSettings(&settings);
    }
    void TearDown() override {
        ReleaseBridgeRecord();
        SelectCanSettings(nullptr);
        SelectCanBackend(nullptr);
        Bridge().channelHandle.store(-1);
    }
    MemoryCanBus bus;
    FixedSettings settings;
};

TEST_F(ConnectWithSettingsTest, TheStoredBitRateReachesSetBusParamsAsItsConstant) {
    const struct {
        const char* stored;
        long constant;
    } cases[] = {{"250000", canBITRATE_250K}, {"500000", canBITRATE_500K}, {"1000000", canBITRATE_1M},
                 {"", canBITRATE_500K}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        MemoryCanBus fresh;  // one exclusive open per bus
        SelectCanBackend(&fresh);
        settings.stored.bitRate = c.stored;
        const ConnectOutcome outcome = ConnectCan(false);
        EXPECT_EQ(outcome.result, ConnectResult::Connected);
        // The constant reaches the backend as the rate it stands for.
        EXPECT_EQ(BitRateOfBusParam(c.constant), c.stored[0] ? std::stoul(c.stored) : 500000u);
        EXPECT_EQ(fresh.LastBitRate(), BitRateOfBusParam(c.constant));
        ReleaseBridgeRecord();
    }
    SelectCanBackend(&bus);
}

TEST_F(ConnectWithSettingsTest, AValueThatCannotBeUsedFailsTheConnectBeforeTheBusIsTouched) {
    settings.stored.bitRate = "fast";
    ConnectOutcome outcome = ConnectCan(false);
    EXPECT_EQ(outcome.result, ConnectResult::OpenFailed);
    EXPECT_EQ(outcome.settingsError, "/cfg/Velmar.conf: bit rate \"fast\" is not 250000, 500000 or 1000000");
    EXPECT_EQ(bus.OpenCalls(), 0);

    // Mended, the next Connect CAN goes through.
    settings.stored.bitRate = "250000";
    outcome = ConnectCan(false);
    EXPECT_EQ(outcome.result, ConnectResult::Connected);
    EXPECT_EQ(outcome.settingsError, "");
    EXPECT_EQ(bus.LastBitRate(), 250000u);
}

}  // namespace
