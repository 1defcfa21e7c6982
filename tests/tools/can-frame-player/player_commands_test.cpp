// The player's commands on a device of the test's own behind the channel
// registry: what is asked of the controller (and what is not), what was
// changed said and put back, CAN FD frames on channels with and without FD,
// error frames by class, and a capture on an interface that is down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "can/can_backend.h"
#include "can/channel_registry.h"
#include "candump_log.h"
#include "channel_setup.h"
#include "exit_codes.h"
#include "player_commands.h"
#include "player_options.h"
#include "support/test_dir.h"

namespace {

using namespace std::chrono_literals;

// What a device is like, and what was done to it.
struct Device {
    bool carriesFd = false;
    bool canListenOnly = true;
    canStatus bitRateStatus = canOK;
    std::atomic<bool> up{true};
    std::atomic<int> readsUntilUp{-1};  // >= 0: down, and up after that many reads
    std::atomic<int> linkDownReads{0};  // > 0: connected, its link down for that many more reads
    canStatus putBackStatus = canOK;
    std::vector<std::string> changes;  // what the channel changed, as it words it

    // Guards the three containers below; `up` and `readsUntilUp` are atomic and are used without
    // it.
    std::mutex mutex;
    // The setup calls and bus on, in order. Reads and writes are not noted, so a test can compare
    // the whole list exactly.
    std::vector<std::string> calls;
    std::vector<CanFrame> written;
    std::deque<CanFrame> toRead;

    void Note(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class FakeChannel final : public ChannelDevice {
public:
    explicit FakeChannel(Device& device) : device_(device) {}
    const CanDeviceId& Id() const override { return id_; }
    canStatus SetBitRate(std::uint32_t bps) override {
        device_.Note("bit rate " + std::to_string(bps));
        if (device_.bitRateStatus == canOK) Changed("bit rate set to " + std::to_string(bps) + " (was 500000)");
        return device_.bitRateStatus;
    }
    canStatus SetDataBitRate(std::uint32_t bps) override {
        device_.Note("data bit rate " + std::to_string(bps));
        return device_.carriesFd ? canOK : canERR_NOT_SUPPORTED;
    }
    canStatus SetListenOnly() override {
        device_.Note("listen only");
        if (device_.canListenOnly) Changed("listen-only set");
        return device_.canListenOnly ? canOK : canERR_NOT_SUPPORTED;
    }
    std::vector<std::string> ControllerChanges() override {
        std::lock_guard lock(device_.mutex);
        return device_.changes;
    }
    canStatus PutBackController(std::string& found) override {
        device_.Note("put back");
        std::lock_guard lock(device_.mutex);
        found = device_.changes.empty() ? "" : "bit rate 500000, listen-only off, link up";
        if (device_.putBackStatus == canOK) device_.changes.clear();
        return device_.putBackStatus;
    }
    ChannelHealth Health() override {
        ChannelHealth h = ChannelDevice::Health();
        h.linkDown = device_.linkDownReads.load() > 0;
        return h;
    }
    bool CarriesFd() const override { return device_.carriesFd; }
    canStatus BusOn() override {
        device_.Note("bus on");
        return canOK;
    }
    canStatus Read(ReceivedFrame& out, std::uint32_t timeoutMs) override {
        if (device_.linkDownReads.load() > 0) device_.linkDownReads.fetch_sub(1);
        int left = device_.readsUntilUp.load();
        if (left == 0) device_.up.store(true);
        if (left >= 0) device_.readsUntilUp.store(left - 1);
        {
            std::lock_guard lock(device_.mutex);
            if (device_.up.load() && device_.linkDownReads.load() == 0 && !device_.toRead.empty()) {
                out.frame = device_.toRead.front();
                device_.toRead.pop_front();
                return canOK;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 10 ? timeoutMs : 10));
        return canERR_NOMSG;
    }
    canStatus Write(const CanFrame& frame) override {
        std::lock_guard lock(device_.mutex);
        device_.written.push_back(frame);
        ++accepted_;
        return canOK;
    }
    ReceiveCounters Counters() const override { return {}; }
    bool IsUp() const override { return device_.up.load(); }
    SendCounters FinishSending(std::chrono::milliseconds) override { return {accepted_, accepted_, 0}; }

private:
    void Changed(const std::string& change) {
        std::lock_guard lock(device_.mutex);
        device_.changes.push_back(change);
    }

    Device& device_;
    CanDeviceId id_{"fake", "can0"};
    std::uint64_t accepted_ = 0;
};

class FakeFactory final : public DeviceFactory {
public:
    explicit FakeFactory(Device& device) : device_(device) {}
    bool Serves(std::string_view plugin) const override { return plugin == "fake"; }
    std::vector<CanDeviceId> Adapters() override { return {}; }
    // Ignores the id and makes a new channel over the same Device, so what a test sets and reads
    // there holds for whichever channel is open.
    OpenedDevice Open(const CanDeviceId&) override {
        return {canOK, {}, std::make_unique<FakeChannel>(device_)};
    }

private:
    Device& device_;
};

class PlayerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TestDir("player-commands");
        // The backend is selected before the device is opened and deselected in TearDown, while
        // registry_ still exists, so no pointer to a destroyed registry stays behind.
        SelectCanBackend(&registry_);
        handle_ = registry_.OpenDevice({"fake", "can0"}, canOPEN_EXCLUSIVE);
        // A negative handle is an error status; ASSERT stops the test before a command runs on it.
        ASSERT_GE(handle_, 0);
    }
    void TearDown() override {
        SelectCanBackend(nullptr);
        std::filesystem::remove_all(dir_);
    }

    // The command line as the player reads it; nullopt when it refuses it.
    static std::optional<PlayerOptions> Options(const std::vector<std::string>& args) {
        const ParsedPlayerOptions parsed = ParsePlayerOptions(args);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        if (!parsed.ok) return std::nullopt;
        return parsed.options;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs `what`, keeping its stdout and stderr; its exit code.
    template <typename F>
    int Captured(F what) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int code = what();
        out_ = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return code;
    }
    int Play(const std::string& log, std::vector<std::string> args) {
        std::ofstream(Path("play.log")) << log;
        args.insert(args.begin(), {"play", Path("play.log"), "--fast"});
        const std::optional<PlayerOptions> parsed = Options(args);
        if (!parsed) return kExitUsage;
        const PlayerOptions& o = *parsed;
        return Captured([&] {
            PlayLog played;
            if (const int opened = played.Open(o.log, o.strict, o.loop); opened != kExitOk) return opened;
            if (const int ready = SetUpChannel(o, registry_, handle_, "fake can0"); ready != kExitOk) return ready;
            return RunPlay(o, played, registry_, handle_, stop_);
        });
    }
    // With `putBack`, the controller is put back at the end, as the program does.
    int Capture(std::vector<std::string> args, bool putBack = false) {
        args.insert(args.begin(), {"capture", "--out", Path("capture.log")});
        const std::optional<PlayerOptions> parsed = Options(args);
        if (!parsed) return kExitUsage;
        const PlayerOptions& o = *parsed;
        return Captured([&] {
            int code = SetUpChannel(o, registry_, handle_, "fake can0");
            if (code == kExitOk) code = RunCapture(o, registry_, handle_, "can0", "fake can0", stop_);
            return putBack ? PutBackChannel(registry_, handle_, "fake can0", code) : code;
        });
    }

    // Declared before registry_, whose factory and channels hold references to it: members are
    // built in this order and destroyed in reverse.
    Device device_;
    ChannelRegistry registry_{std::make_unique<FakeFactory>(device_)};
    canHandle handle_ = -1;
    // Stays false in these tests; a run ends by the end of its log, by --seconds or by --count.
    std::atomic<bool> stop_{false};
    std::string dir_, out_, err_;
};

struct SetupCase {
    const char* name;
    std::vector<std::string> args;  // after the command and its log
    bool carriesFd, canListenOnly;
    canStatus bitRateStatus;
    std::vector<std::string> calls;  // on the device, in order
    int exitCode;
    const char* message;  // part of stderr ("" for none)
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class PlayerChannelSetup : public PlayerCommands, public ::testing::WithParamInterface<SetupCase> {};

// Nothing is asked of a controller that the command line does not ask for:
// on a vehicle's bus a node at another bit rate makes error frames.
TEST_P(PlayerChannelSetup, AsksTheControllerForWhatTheCommandLineSaysAndNoMore) {
    const SetupCase& c = GetParam();
    device_.carriesFd = c.carriesFd;
    device_.canListenOnly = c.canListenOnly;
    device_.bitRateStatus = c.bitRateStatus;
    std::vector<std::string> args = c.args;
    // The device has no frames to give here, so the time limit is what ends a capture that gets as
    // far as running.
    args.insert(args.end(), {"--seconds", "0.05"});
    EXPECT_EQ(Capture(args), c.exitCode) << err_;
    // The whole list is compared, so one call too many fails as surely as one missing or out of
    // order.
    EXPECT_EQ(device_.Calls(), c.calls);
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
}

// In each refused case the list of calls stops at the refused one, without "bus on".
// ListenOnlyRefused also pins the order: listen only is asked for before the bit rate, so "bit
// rate 250000" never reaches the device.
INSTANTIATE_TEST_SUITE_P(
    Commands, PlayerChannelSetup,
    ::testing::Values(
        SetupCase{"NoOptions", {}, false, true, canOK, {"bus on"}, kExitOk, ""},
        SetupCase{"BitRate", {"--bitrate", "250000"}, false, true, canOK, {"bit rate 250000", "bus on"}, kExitOk, ""},
        SetupCase{"BothRates", {"--bitrate", "500000", "--data-bitrate", "2000000"}, true, true, canOK,
              {"bit rate 500000", "data bit rate 2000000", "bus on"}, kExitOk, ""},
        SetupCase{"ListenOnly", {"--listen-only"}, false, true, canOK, {"listen only", "bus on"}, kExitOk, ""},
        // Where it cannot listen only it would acknowledge frames: it does not capture at all.
        SetupCase{"ListenOnlyRefused", {"--listen-only", "--bitrate", "250000"}, false, false, canOK, {"listen only"},
              kExitUnavailable, "fake can0 cannot listen only (not supported by the device): not capturing"},
        SetupCase{"BitRateRefused", {"--bitrate", "250000"}, false, true, canERR_NO_ACCESS, {"bit rate 250000"},
              kExitUnavailable, "fake can0: --bitrate 250000 not set: "},
        SetupCase{"DataBitRateWithoutFd", {"--data-bitrate", "2000000"}, false, true, canOK, {"data bit rate 2000000"},
              kExitUnavailable, "fake can0: --data-bitrate 2000000 not set: not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerCommands, PlayAlsoLeavesTheBitRateAlone) {
    EXPECT_EQ(Play("(1.0) can0 279#FA\n", {}), kExitOk) << err_;
    EXPECT_EQ(device_.Calls(), (std::vector<std::string>{"bus on"}));
}

// In candump's notation ## marks an FD frame and the digit after it holds its flags: 1 is BRS, 2
// is ESI. So 123##1112233 is flags 1 and the three bytes 11 22 33. The third line's string is
// split after the flags digit to set it apart from the data, and its eight-digit id makes it a
// 29-bit frame. The first and last lines are classic frames.
const char* const kMixedLog =
    "(1.000) can0 279#FA\n"
    "(1.001) can0 123##1112233\n"
    "(1.002) can0 18FEF100##2" "000102030405060708090A0B\n"
    "(1.003) can0 28C#0096\n";

// A channel without FD refuses FD frames: they are not sent (nor sent cut
// down to classic frames), said once, counted, and the exit code says so.
TEST_F(PlayerCommands, FdFramesOnAChannelWithoutFdAreCountedAsNotSent) {
    // The two classic frames still go out; the exit code reports the two that did not.
    EXPECT_EQ(Play(kMixedLog, {}), kExitIoError);
    EXPECT_NE(out_.find("sent 2 frames, 2 CAN FD frames not sent\n"), std::string::npos) << out_;
    const std::string said = "fake can0 carries no CAN FD: its FD frames are not sent";
    ASSERT_NE(err_.find(said), std::string::npos) << err_;
    // Searches again from one character past the first hit, so a second message for the second FD
    // frame would be found.
    EXPECT_EQ(err_.find(said, err_.find(said) + 1), std::string::npos) << "said once: " << err_;
    std::lock_guard lock(device_.mutex);
    ASSERT_EQ(device_.written.size(), 2u);
    EXPECT_EQ(device_.written[0].id, 0x279u);
    EXPECT_EQ(device_.written[1].id, 0x28Cu);
}

TEST_F(PlayerCommands, FdFramesGoOutWholeOnAChannelWithFd) {
    device_.carriesFd = true;
    EXPECT_EQ(Play(kMixedLog, {}), kExitOk) << err_;
    EXPECT_NE(out_.find("sent 4 frames\n"), std::string::npos) << out_;
    std::lock_guard lock(device_.mutex);
    ASSERT_EQ(device_.written.size(), 4u);
    const CanFrame& brs = device_.written[1];
    // An exact comparison, not a test of single bits: an 11-bit frame read from a log carries no
    // canMSG_STD, and a stray flag would fail here.
    EXPECT_EQ(brs.flags, canFDMSG_FDF | canFDMSG_BRS);
    EXPECT_EQ(brs.dlc, 3u);
    const CanFrame& esi = device_.written[2];
    EXPECT_EQ(esi.id, 0x18FEF100u);
    EXPECT_EQ(esi.flags, canMSG_EXT | canFDMSG_FDF | canFDMSG_ESI);
    // dlc is the length in bytes, 12, and not the 4-bit code an FD frame has on the wire, which
    // would be 9 for this length. ASSERT, because the loop below runs up to it.
    ASSERT_EQ(esi.dlc, 12u);
    for (std::uint32_t i = 0; i < esi.dlc; ++i) EXPECT_EQ(esi.data[i], i) << i;
}

TEST_F(PlayerCommands, CaptureWritesFdFramesAsCandumpDoes) {
    device_.carriesFd = true;
    CanFrame fd;
    fd.id = 0x123;
    fd.flags = canMSG_STD | canFDMSG_FDF | canFDMSG_BRS;
    fd.dlc = 16;
    // The bytes F0 to FF are all different, so one that is lost, repeated or out of place shows in
    // the text.
    for (std::uint32_t i = 0; i < 16; ++i) fd.data[i] = static_cast<std::uint8_t>(0xF0 + i);
    fd.timeUs = 1'700'000'000'123'456;
    device_.toRead.push_back(fd);
    EXPECT_EQ(Capture({"--count", "1"}), kExitOk) << err_;
    std::ifstream in(Path("capture.log"));
    std::stringstream text;
    text << in.rdbuf();
    // The flags digit 5 is BRS (1) plus the FDF mark (4) that candump writes. The microseconds
    // 1'700'000'000'123'456 become 1700000000 seconds and the six digits 123456.
    EXPECT_EQ(text.str(), "(1700000000.123456) can0 123##5F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF\n");
}

// What the channel changed on the controller is said, one line each, also
// when a later setting failed; at the end it is put back and said so, and a
// controller that cannot be put back fails a command that succeeded.
TEST_F(PlayerCommands, WhatWasChangedIsSaidAndPutBack) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        canStatus bitRateStatus, putBackStatus;
        int exitCode;
        std::vector<std::string> said, notSaid;
    };
    const Case cases[] = {
        {"nothing asked", {}, canOK, canOK, kExitOk, {}, {"for this run", "put back"}},
        {"bit rate",
         {"--bitrate", "250000"},
         canOK,
         canOK,
         kExitOk,
         {"fake can0: bit rate set to 250000 (was 500000) for this run\n",
          "fake can0: put back as found: bit rate 500000, listen-only off, link up\n"},
         {}},
        {"listen-only set, then the rate refused",
         {"--listen-only", "--bitrate", "250000"},
         canERR_NO_ACCESS,
         canOK,
         kExitUnavailable,
         {"fake can0: listen-only set for this run\n", "--bitrate 250000 not set", "put back as found"},
         {"capturing from"}},
        {"not put back",
         {"--bitrate", "250000"},
         canOK,
         canERR_NO_ACCESS,
         kExitUnavailable,
         {"for this run", "fake can0: not put back as found (bit rate 500000, listen-only off, link up): "},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(device_.mutex);
            device_.changes.clear();
        }
        device_.bitRateStatus = c.bitRateStatus;
        device_.putBackStatus = c.putBackStatus;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--seconds", "0.05"});
        EXPECT_EQ(Capture(args, true), c.exitCode) << err_;
        for (const std::string& text : c.said) EXPECT_NE(err_.find(text), std::string::npos) << text << "\n" << err_;
        for (const std::string& text : c.notSaid) EXPECT_EQ(err_.find(text), std::string::npos) << text << "\n" << err_;
    }
    // A command that failed keeps its own exit code.
    device_.putBackStatus = canERR_NO_ACCESS;
    device_.changes = {"listen-only set"};
    EXPECT_EQ(Captured([&] { return PutBackChannel(registry_, handle_, "fake can0", kExitIoError); }), kExitIoError);
}

// Error frames are not played (no device sends one on request) and are
// captured as they come; both summaries count them by class.
TEST_F(PlayerCommands, ErrorFramesAreCountedByClass) {
    EXPECT_EQ(Play("(1.0) can0 20000120#0000000000000000\n(1.1) can0 279#FA\n(1.2) can0 20000040#0000000000000000\n",
                   {}),
              kExitOk)
        << err_;
    EXPECT_NE(out_.find("sent 1 frames, 2 error frames left out (1 no ACK, 1 bus off, 1 restarted)\n"),
              std::string::npos)
        << out_;

    for (std::uint32_t id : {0x20000120u, 0x279u, 0x20000004u}) {
        CanFrame f;
        f.id = id;
        f.flags = (id & kErrorFrameIdBit) ? canMSG_ERROR_FRAME | canMSG_EXT : canMSG_STD;
        f.dlc = 8;
        f.timeUs = 1'000'000;
        device_.toRead.push_back(f);
    }
    EXPECT_EQ(Capture({"--count", "3"}), kExitOk) << err_;
    EXPECT_NE(out_.find("captured 3 frames, 2 error frames (1 controller, 1 no ACK, 1 restarted)\n"),
              std::string::npos)
        << out_;
}

// An interface that is down is waited for, said when it goes and comes,
// and the summary and the exit code tell a capture that never saw it up. A
// device that is there but whose link does not run (a vcan taken down) is
// down for the capture as much as one that went away.
struct LinkDownCase {
    const char* name;
    bool gone;      // the device went away; else it is there with its link down
    bool comesUp;   // after a few reads; else down throughout
};

void PrintTo(const LinkDownCase& c, std::ostream* os) { *os << c.name; }

class PlayerLinkDown : public PlayerCommands, public ::testing::WithParamInterface<LinkDownCase> {};

TEST_P(PlayerLinkDown, CaptureWaitsForTheLinkAndSaysHowLongItWasDown) {
    const LinkDownCase& c = GetParam();
    if (c.gone) {
        device_.up.store(false);
        device_.readsUntilUp.store(c.comesUp ? 5 : -1);
    } else {
        device_.linkDownReads.store(c.comesUp ? 8 : 1'000'000);
    }
    if (c.comesUp) {
        CanFrame f;
        f.id = 0x279;
        f.dlc = 1;
        f.timeUs = 1'000'000;
        device_.toRead.push_back(f);
        EXPECT_EQ(Capture({"--count", "1"}), kExitOk) << err_;
        EXPECT_NE(err_.find("fake can0 is up"), std::string::npos) << err_;
        EXPECT_NE(out_.find("captured 1 frames; fake can0 was down for "), std::string::npos) << out_;
    } else {
        EXPECT_EQ(Capture({"--seconds", "0.2"}), kExitUnavailable);
        EXPECT_NE(out_.find("captured 0 frames; fake can0 was down throughout"), std::string::npos) << out_;
    }
    EXPECT_NE(err_.find("fake can0 is down; waiting for it to come up"), std::string::npos) << err_;
    EXPECT_EQ(device_.Calls(), (std::vector<std::string>{"bus on"})) << "nothing asked of the link";
}

INSTANTIATE_TEST_SUITE_P(Commands, PlayerLinkDown,
                         ::testing::Values(LinkDownCase{"GoneThenBack", true, true},
                                           LinkDownCase{"GoneThroughout", true, false},
                                           LinkDownCase{"LinkNotRunningThenRunning", false, true},
                                           LinkDownCase{"LinkNotRunningThroughout", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
