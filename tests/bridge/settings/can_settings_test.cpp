// The stored CAN choice as Connect CAN uses it: which stored values are
// accepted, the bit rate reaching canSetBusParams as its constant, the FD
// data bit rate reaching the channel only when stored (a channel without FD
// says so and goes on classic), and a value that cannot be used failing the
// connect with a readable reason and without touching the bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/bridge_state.h"
#include "acquisition/connect_can.h"
#include "can/channel_registry.h"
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
        StoredCanSettings stored;
        stored.device = c.device;
        stored.bitRate = c.bitRate;
        stored.error = c.storeError;
        const CanChoiceRead r = CheckCanSettings(stored, "/cfg/Velmar.conf");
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

// The data bit rate and the silence after which the inputs are stale: a
// data bit rate that cannot be used fails the choice like a bit rate; a
// silence that cannot be used keeps the default and is said.
TEST(CanSettingsCheck, DataBitRatesAndTheStaleSilence) {
    const struct {
        const char* dataBitRate;
        const char* staleAfterMs;
        std::uint32_t dataRate;   // when accepted
        std::uint32_t staleMs;
        const char* error;        // "": accepted
        const char* staleError;   // "": none
    } cases[] = {
        {"", "", 0, 1000, "", ""},
        {"2000000", "", 2000000, 1000, "", ""},
        {"8000000", "250", 8000000, 250, "", ""},
        {"1000000", "3600000", 1000000, 3600000, "", ""},
        {"", "1", 0, 1, "", ""},
        {"3000000", "", 0, 1000, "/cfg/Velmar.conf: data bit rate \"3000000\" is not 1000000, 2000000, 4000000, 5000000 or 8000000", ""},
        {"2M", "", 0, 1000, "data bit rate \"2M\"", ""},
        {"500000", "", 0, 1000, "data bit rate \"500000\"", ""},
        {"", "0", 0, 1000, "", "/cfg/Velmar.conf: StaleAfterMs \"0\" is not 1 to 3600000 milliseconds; 1000 used"},
        {"", "3600001", 0, 1000, "", "StaleAfterMs \"3600001\""},
        {"", "1 s", 0, 1000, "", "StaleAfterMs \"1 s\""},
        {"", "-5", 0, 1000, "", "StaleAfterMs \"-5\""},
        {"2000000", "soon", 2000000, 1000, "", "StaleAfterMs \"soon\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dataBitRate) + " / " + c.staleAfterMs);
        StoredCanSettings stored;
        stored.dataBitRate = c.dataBitRate;
        stored.staleAfterMs = c.staleAfterMs;
        const CanChoiceRead r = CheckCanSettings(stored, "/cfg/Velmar.conf");
        if (*c.error == '\0') {
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.choice.dataBitRate, c.dataRate);
            EXPECT_EQ(r.staleAfterMs, c.staleMs);
        } else {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
            EXPECT_EQ(r.choice.dataBitRate, 0u) << "defaults on an error";
        }
        if (*c.staleError == '\0')
            EXPECT_EQ(r.staleAfterError, "");
        else
            EXPECT_NE(r.staleAfterError.find(c.staleError), std::string::npos) << r.staleAfterError;
    }
}

// A device behind a channel registry: with FD it keeps the data bit rate it
// is given, without FD it refuses it (ChannelDevice's default).
class Channel final : public ChannelDevice {
public:
    Channel(CanDeviceId id, bool fd, std::vector<std::string>& log) : id_(std::move(id)), fd_(fd), log_(log) {}
    const CanDeviceId& Id() const override { return id_; }
    canStatus SetBitRate(std::uint32_t bps) override { return Note("bit rate " + std::to_string(bps)); }
    canStatus SetDataBitRate(std::uint32_t bps) override {
        if (!fd_) return ChannelDevice::SetDataBitRate(bps);
        return Note("data bit rate " + std::to_string(bps));
    }
    bool CarriesFd() const override { return fd_; }
    canStatus BusOn() override { return Note("bus on"); }
    canStatus Read(ReceivedFrame&, std::uint32_t) override { return canERR_NOMSG; }
    canStatus Write(const CanFrame&) override { return canOK; }
    ReceiveCounters Counters() const override { return {}; }
    bool IsUp() const override { return true; }
    SendCounters FinishSending(std::chrono::milliseconds) override { return {}; }

private:
    canStatus Note(std::string what) {
        log_.push_back(std::move(what));
        return canOK;
    }
    CanDeviceId id_;
    bool fd_;
    std::vector<std::string>& log_;
};

class Devices final : public DeviceFactory {
public:
    Devices(bool fd, std::vector<std::string>& log) : fd_(fd), log_(log) {}
    bool Serves(std::string_view) const override { return true; }
    std::vector<CanDeviceId> Adapters() override { return {{"fake", "can0"}}; }
    OpenedDevice Open(const CanDeviceId& device) override {
        return {canOK, std::string(), std::make_unique<Channel>(device, fd_, log_)};
    }

private:
    bool fd_;
    std::vector<std::string>& log_;
};

TEST_F(ConnectWithSettingsTest, AStoredDataBitRateReachesTheChannelOrIsSaidAndTheConnectGoesOnClassic) {
    const struct {
        const char* name;
        bool fd;
        const char* dataBitRate;
        std::vector<std::string> calls;
        std::vector<std::string> notes;
    } cases[] = {
        {"FD, stored", true, "2000000", {"bit rate 500000", "data bit rate 2000000", "bus on"}, {}},
        {"FD, not stored", true, "", {"bit rate 500000", "bus on"}, {}},
        {"no FD, not stored", false, "", {"bit rate 500000", "bus on"}, {}},
        {"no FD, stored",
         false,
         "4000000",
         {"bit rate 500000", "bus on"},
         {"data bit rate 4 Mbit/s not set: not supported by the device; classic CAN only"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        ChannelRegistry registry(std::make_unique<Devices>(c.fd, calls));
        SelectCanBackend(&registry);
        settings.stored.dataBitRate = c.dataBitRate;
        const ConnectOutcome outcome = ConnectCan(false);
        EXPECT_EQ(outcome.result, ConnectResult::Connected);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(outcome.channelNotes, c.notes);
        EXPECT_EQ(outcome.notes, std::vector<std::string>{});
        ReleaseBridgeRecord();
        SelectCanBackend(&bus);
    }
}

// A CAN layer that is no registry (the Windows CAN library's, the in-memory
// bus) has no data bit rate to set: a stored one is said, nothing else changes.
TEST_F(ConnectWithSettingsTest, ALayerWithoutFdSaysClassicCanOnly) {
    MemoryCanBus::Options classic;
    classic.classicOnly = true;
    MemoryCanBus classicBus(classic);
    SelectCanBackend(&classicBus);
    settings.stored.dataBitRate = "2000000";
    settings.stored.staleAfterMs = "2500";
    const ConnectOutcome outcome = ConnectCan(false);
    EXPECT_EQ(outcome.result, ConnectResult::Connected);
    EXPECT_TRUE(classicBus.IsBusOn());
    EXPECT_EQ(outcome.channelNotes,
              std::vector<std::string>{"data bit rate 2 Mbit/s not set: not supported by the device; classic CAN only"});
    EXPECT_EQ(outcome.staleAfterMs, 2500u);

    // A silence that cannot be used is said at every Connect CAN, the retry
    // of an open channel's record too.
    settings.stored.staleAfterMs = "never";
    ReleaseBridgeRecord();
    const ConnectOutcome retry = ConnectCan(true);
    EXPECT_EQ(retry.result, ConnectResult::Connected);
    EXPECT_TRUE(retry.channelNotes.empty()) << "the channel was not touched";
    ASSERT_EQ(retry.notes.size(), 1u);
    EXPECT_NE(retry.notes[0].find("StaleAfterMs \"never\""), std::string::npos) << retry.notes[0];
    EXPECT_EQ(retry.staleAfterMs, 1000u);
    SelectCanBackend(&bus);  // the classic bus ends here
}

// The reader's pacing: the variable wins over the stored value whenever it
// is set and not empty (a bad value there is not made good by the stored one); a value
// that cannot be used leaves batches and says why, naming where it came from.
TEST(CanSettingsCheck, ReaderPacingFromTheVariableOrTheStore) {
    const struct {
        const char* variable;  // nullptr: not set
        const char* stored;
        ReaderPacingKind pacing;
        const char* error;  // "": none
    } cases[] = {
        {nullptr, "", ReaderPacingKind::batches, ""},
        {nullptr, "batches", ReaderPacingKind::batches, ""},
        {nullptr, "immediate", ReaderPacingKind::immediate, ""},
        {"immediate", "", ReaderPacingKind::immediate, ""},
        {"immediate", "batches", ReaderPacingKind::immediate, ""},
        {"batches", "immediate", ReaderPacingKind::batches, ""},
        {"immediate", "fast", ReaderPacingKind::immediate, ""},
        {nullptr, "fast", ReaderPacingKind::batches,
         "/cfg/Velmar.conf: [Reader] Pacing \"fast\" is not immediate or batches; batches used"},
        {nullptr, "Immediate", ReaderPacingKind::batches, "Pacing \"Immediate\""},
        {"soon", "immediate", ReaderPacingKind::batches,
         "VELMAR_READER_PACING \"soon\" is not immediate or batches; batches used"},
        {"", "immediate", ReaderPacingKind::immediate, ""},  // empty: as not set, like VELMAR_CAN_DEVICE
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable != nullptr ? c.variable : "(unset)") + " / " + c.stored);
        CanChoiceRead r;
        CheckReaderPacing(c.variable, c.stored, "/cfg/Velmar.conf", r);
        EXPECT_EQ(r.pacing, c.pacing);
        if (*c.error == '\0')
            EXPECT_EQ(r.pacingError, "");
        else
            EXPECT_NE(r.pacingError.find(c.error), std::string::npos) << r.pacingError;
    }
}

// Sets the variable, or (nullptr) removes it.
void SetPacingVariable(const char* value) {
#if defined(_WIN32)
    _putenv_s(kReaderPacingVariable, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(kReaderPacingVariable, value, 1);
    else
        unsetenv(kReaderPacingVariable);
#endif
}

// Through Connect CAN: the stored pacing is what the chooser shows and
// saves; the variable decides what runs; a bad value is a note and fails
// no connect.
TEST_F(ConnectWithSettingsTest, TheReaderPacingReachesTheOutcomeAndABadValueIsANote) {
    SetPacingVariable(nullptr);
    settings.stored.readerPacing = "immediate";
    EXPECT_EQ(CheckCanSettings(settings.stored, "/cfg/Velmar.conf").choice.pacing, ReaderPacingKind::immediate);
    ConnectOutcome outcome = ConnectCan(false);
    EXPECT_EQ(outcome.result, ConnectResult::Connected);
    EXPECT_EQ(outcome.pacing, ReaderPacingKind::immediate);
    EXPECT_TRUE(outcome.notes.empty());

    SetPacingVariable("batches");
    ReleaseBridgeRecord();
    outcome = ConnectCan(true);
    EXPECT_EQ(outcome.pacing, ReaderPacingKind::batches) << "the variable wins";

    SetPacingVariable("quick");
    ReleaseBridgeRecord();
    outcome = ConnectCan(true);
    SetPacingVariable(nullptr);
    EXPECT_EQ(outcome.result, ConnectResult::Connected);
    EXPECT_EQ(outcome.pacing, ReaderPacingKind::batches);
    EXPECT_EQ(outcome.notes,
              std::vector<std::string>{"VELMAR_READER_PACING \"quick\" is not immediate or batches; batches used"});

    // With no store at all the variable still counts.
    SelectCanSettings(nullptr);
    SetPacingVariable("immediate");
    EXPECT_EQ(ReadCanChoice().pacing, ReaderPacingKind::immediate);
    SetPacingVariable(nullptr);
}

}  // namespace
