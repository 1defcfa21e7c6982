// The channel registry: channel numbers across backends, what channel 0
// stands for, exclusive use, and each call reaching the channel of its
// handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "can/channel_registry.h"

namespace {

// The device variable set (or, with nullptr, unset), on every platform.
void SetDeviceVariable(const char* text) {
#if defined(_WIN32)
    _putenv_s(kCanDeviceVariable, text ? text : "");
#else
    // The last argument makes setenv replace a value that is already there, so one test can set
    // the variable several times in a row.
    if (text) setenv(kCanDeviceVariable, text, 1);
    else unsetenv(kCanDeviceVariable);
#endif
}

// Each text must be well formed, as the parsed result is dereferenced directly. The order given is
// kept, and it matters: a place in an adapter list decides a channel number.
std::vector<CanDeviceId> Ids(std::initializer_list<const char*> texts) {
    std::vector<CanDeviceId> out;
    for (const char* t : texts) out.push_back(*ParseCanDeviceId(t));
    return out;
}

using Log = std::vector<std::string>;

// A channel that says which call reached it, under the name of its device.
class FakeChannel final : public ChannelDevice {
public:
    // The log is held by reference, so it must outlive the channel. The serial is the channel's
    // place among those its factory has opened, counted from 0.
    FakeChannel(CanDeviceId id, Log& log, int serial) : id_(std::move(id)), log_(log), serial_(serial) {}
    const CanDeviceId& Id() const override { return id_; }
    std::string BusName() const override { return "bus of " + id_.interface; }
    // The one noted call that answers with an error: the routing test can then tell that the
    // registry hands back the channel's own status and not a plain canOK.
    canStatus SetBitRate(std::uint32_t bitsPerSecond) override {
        Note("bitrate " + std::to_string(bitsPerSecond));
        return canERR_NO_ACCESS;
    }
    canStatus BusOn() override { return Note("bus on"); }
    // Id and microsecond time both carry the serial, so the first channel of a factory gives id
    // 0x100 and time 1000000. timeMs is an unrelated 7, which shows which of the two times a
    // caller was given.
    canStatus Read(ReceivedFrame& out, std::uint32_t) override {
        out.frame.id = 0x100 + static_cast<std::uint32_t>(serial_);
        out.frame.dlc = 1;
        out.frame.data[0] = 0xAB;
        out.frame.timeUs = 1'000'000 + serial_;
        out.timeMs = 7;
        return Note("read");
    }
    canStatus Write(const CanFrame& frame) override { return Note("write " + std::to_string(frame.id)); }
    // This query leaves no line in the log, as do Id, BusName, IsUp and FinishSending. Tests that
    // compare the whole log need not list them.
    ReceiveCounters Counters() const override { return {static_cast<std::uint64_t>(serial_), 1, 0, 0}; }
    bool IsUp() const override { return true; }
    void KeepEveryFrame() override { Note("keep every frame"); }
    // Three different numbers, so a mix-up between the fields would show. The routing test gets
    // the 3 back as accepted.
    SendCounters FinishSending(std::chrono::milliseconds) override { return {3, 2, 1}; }

private:
    // Writes one log line such as "socketcan:vcan0 write 85". It returns canOK so that a method
    // can note the call and answer in a single statement.
    canStatus Note(const std::string& what) {
        log_.push_back(id_.plugin + ":" + id_.interface + " " + what);
        return canOK;
    }
    CanDeviceId id_;
    // Shared with the factories and the test, so opens and channel calls stand in one list in the
    // order they happened.
    Log& log_;
    int serial_;
};

// A backend serving some plugins, with some adapters; an interface named
// "busy" cannot be opened.
class FakeFactory final : public DeviceFactory {
public:
    FakeFactory(std::string name, std::vector<std::string> plugins, std::vector<CanDeviceId> adapters, Log& log)
        : name_(std::move(name)), plugins_(std::move(plugins)), adapters_(std::move(adapters)), log_(log) {}
    // "*" matches every plugin, so the qt fake would accept socketcan devices as well. What sends
    // those to the native fake is its earlier place in the registry's list.
    bool Serves(std::string_view plugin) const override {
        for (const std::string& p : plugins_)
            if (p == "*" || p == plugin) return true;
        return false;
    }
    // This list does not limit Open: "socketcan:vcan0" is in no fake's list and still opens by
    // name.
    std::vector<CanDeviceId> Adapters() override { return adapters_; }
    OpenedDevice Open(const CanDeviceId& device) override {
        // Logged before the outcome is known, so a refused "busy" leaves a line too. Tests use
        // this to tell a refusal by the factory from one the registry made without asking it.
        log_.push_back(name_ + " opens " + device.plugin + ":" + device.interface);
        if (device.interface == "busy") return OpenedDevice::Failed(canERR_NOCHANNELS, name_ + " says why");
        OpenedDevice out;
        out.status = canOK;
        // The counter moves on success only. A refused open uses up no serial, and each factory
        // counts for itself, so two factories can both have a channel 0.
        out.channel = std::make_unique<FakeChannel>(device, log_, opened_++);
        return out;
    }

private:
    std::string name_;
    std::vector<std::string> plugins_;
    std::vector<CanDeviceId> adapters_;
    Log& log_;
    int opened_ = 0;
};

// The factories keep a reference to the log, and the registry keeps pointers to the factories and
// a callback that reads `stored`. The members are therefore declared in that order and destroyed
// in reverse, the registry first.
class Registry : public ::testing::Test {
protected:
    // The variable belongs to the whole process and outranks the stored choice and the first
    // adapter. One left over from the shell or another test would change what channel 0 opens.
    void SetUp() override { SetDeviceVariable(nullptr); }
    void TearDown() override { SetDeviceVariable(nullptr); }
    Log log;
    // Qt SerialBus lists SocketCAN interfaces too; the native backend, asked
    // first, serves them.
    FakeFactory native{"native", {"socketcan"}, Ids({"socketcan:can0", "socketcan:can1"}), log};
    FakeFactory qt{"qt", {"*"}, Ids({"peakcan:usb0", "socketcan:can0", "socketcan:can1", "tinycan:channel0"}), log};
    // Read through the callback, not handed over once: a test can assign a new value after the
    // registry is built and the next open of channel 0 sees it.
    StoredDevice stored;
    ChannelRegistry registry{{&native, &qt}, [this] { return stored; }};
};

// Plugins are ordered by name, but the adapters of one plugin keep the order their backend lists
// them in: peakcan:usb1 stays ahead of peakcan:usb0 in the fourth case.
TEST(ChannelNumbering, EachPluginTakesItsPlaceByName) {
    struct Case {
        const char* what;
        // Mind the column order: Qt's list comes first here, although the native factory is the
        // first one in the registry.
        std::vector<CanDeviceId> qt, native, numbered;
    };
    const Case cases[] = {
        {"Qt's SocketCAN entries are replaced by ours",
         Ids({"peakcan:usb0", "socketcan:can0", "socketcan:can1", "tinycan:channel0"}),
         Ids({"socketcan:can0", "socketcan:can1"}),
         Ids({"peakcan:usb0", "socketcan:can0", "socketcan:can1", "tinycan:channel0"})},
        {"without Qt's SocketCAN plugin, ours go where it would",
         Ids({"passthrucan:x", "peakcan:usb0", "tinycan:channel0"}), Ids({"socketcan:can0"}),
         Ids({"passthrucan:x", "peakcan:usb0", "socketcan:can0", "tinycan:channel0"})},
        {"SocketCAN alone", {}, Ids({"socketcan:can0", "socketcan:slcan0"}), Ids({"socketcan:can0", "socketcan:slcan0"})},
        {"no SocketCAN adapter", Ids({"peakcan:usb1", "peakcan:usb0"}), {}, Ids({"peakcan:usb1", "peakcan:usb0"})},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        Log log;
        FakeFactory native{"native", {"socketcan"}, c.native, log};
        FakeFactory qt{"qt", {"*"}, c.qt, log};
        // No callback for a stored choice is given; listing adapters does not need one.
        ChannelRegistry registry({&native, &qt});
        EXPECT_EQ(registry.Adapters(), c.numbered) << c.what;
    }
}

// Channel numbers follow the sorted list: 0 is peakcan:usb0, 1 is can0, 2 is can1, 3 is tinycan.
// Handles follow the order of opening instead, which is why channel 2 gets handle 1 and channel 1
// gets handle 2.
TEST_F(Registry, NumberedChannelsOpenOnTheFactoryThatServesThem) {
    EXPECT_EQ(registry.OpenChannel(0, canOPEN_EXCLUSIVE), 0);
    EXPECT_EQ(registry.OpenChannel(2, 0), 1);
    EXPECT_EQ(registry.OpenChannel(1, 0), 2);
    EXPECT_EQ(registry.OpenChannel(3, 0), 3);
    // Four adapters make 3 the last number. Neither 4 nor -1 may reach a factory, and the log
    // below has no line for them.
    EXPECT_EQ(registry.OpenChannel(4, 0), canERR_NOTFOUND);
    EXPECT_EQ(registry.OpenChannel(-1, 0), canERR_NOTFOUND);
    EXPECT_EQ(log, (Log{"qt opens peakcan:usb0", "native opens socketcan:can1", "native opens socketcan:can0",
                        "qt opens tinycan:channel0"}));
}

// Channel 0: a program's own pin, then the variable, then the stored
// choice, then the first adapter; what was tried and why it failed are said.
TEST_F(Registry, ChannelZeroIsResolvedInOneOrderAndSaysWhatItTried) {
    struct Case {
        const char* what;
        const char* variable;  // nullptr: unset
        StoredDevice stored;
        canStatus status;  // >= 0: a handle
        // Stays empty where the choice fails before there is a device to open, as with a malformed
        // text or an unreadable store.
        Log opened;
        // For the first-adapter case this holds all four adapters, although just the first is
        // opened.
        std::vector<std::string> tried;
        std::string why;
    };
    // The same mistake has a different status by source: "nocolon" in the variable gives
    // canERR_NOTFOUND, in the store canERR_PARAM. An unreadable store yields no name at all, so
    // nothing is listed as tried. A failing device passes on the factory's own status and text.
    const Case cases[] = {
        {"first adapter", nullptr, {}, 0, {"qt opens peakcan:usb0"},
         {"peakcan:usb0", "socketcan:can0", "socketcan:can1", "tinycan:channel0"}, ""},
        {"stored choice", nullptr, {"socketcan:vcan0", ""}, 0, {"native opens socketcan:vcan0"}, {"socketcan:vcan0"}, ""},
        {"variable over stored", "virtualcan:tcp://127.0.0.1:40001/can0", {"socketcan:vcan0", ""}, 0,
         {"qt opens virtualcan:tcp://127.0.0.1:40001/can0"}, {"virtualcan:tcp://127.0.0.1:40001/can0"}, ""},
        {"malformed variable", "nocolon", {}, canERR_NOTFOUND, {}, {"nocolon"},
         "VELMAR_CAN_DEVICE='nocolon' is not <plugin>:<interface>"},
        {"unreadable store", nullptr, {"", "/cfg/Velmar.conf: not a settings file"}, canERR_PARAM, {}, {},
         "/cfg/Velmar.conf: not a settings file"},
        {"malformed store", nullptr, {"nocolon", ""}, canERR_PARAM, {}, {"nocolon"},
         "CAN device \"nocolon\" is not <plugin>:<interface>"},
        {"the device fails", "socketcan:busy", {}, canERR_NOCHANNELS, {"native opens socketcan:busy"},
         {"socketcan:busy"}, "native says why"},
    };
    for (const Case& c : cases) {
        log.clear();
        stored = c.stored;
        SetDeviceVariable(c.variable);
        // One registry serves all the cases and nothing is closed between them. The opens are
        // shared ones, so earlier handles do not block later cases, but the handle number grows;
        // hence the check for 0 or more instead of an exact value.
        const canHandle h = registry.OpenChannel(0, 0);
        if (c.status >= 0) EXPECT_GE(h, 0) << c.what;
        else EXPECT_EQ(h, c.status) << c.what;
        EXPECT_EQ(log, c.opened) << c.what;
        EXPECT_EQ(registry.OpenCandidates(), c.tried) << c.what;
        EXPECT_EQ(registry.OpenFailureText(), c.why) << c.what;
    }

    // A program's own pin wins over the variable.
    log.clear();
    // Left set on purpose while the pin is tested: if the pin lost, the log would show native
    // opening vcan0.
    SetDeviceVariable("socketcan:vcan0");
    registry.Pin({"tinycan", "channel0"});
    EXPECT_GE(registry.OpenChannel(0, 0), 0);
    EXPECT_EQ(log, (Log{"qt opens tinycan:channel0"}));
    // Pins are for channel 0 only.
    log.clear();
    // Pin and variable are both still in force here, yet channel 1 goes by the numbered list to
    // can0.
    EXPECT_GE(registry.OpenChannel(1, 0), 0);
    EXPECT_EQ(log, (Log{"native opens socketcan:can0"}));
}

// What is reserved is the device itself, not the number or name it was asked for by. can0 is
// reached here as channel 0 through the variable, as channel 1 and by its device id, and the later
// two are refused.
TEST_F(Registry, ExclusiveUseIsKeptAcrossEveryWayOfNamingADevice) {
    SetDeviceVariable("socketcan:can0");
    const canHandle exclusive = registry.OpenChannel(0, canOPEN_EXCLUSIVE);
    ASSERT_GE(exclusive, 0);
    EXPECT_EQ(registry.OpenChannel(1, 0), canERR_NOCHANNELS);  // channel 1 is can0 too
    EXPECT_EQ(registry.OpenFailureText(), "socketcan:can0: already open here");
    EXPECT_EQ(registry.OpenDevice({"socketcan", "can0"}, 0), canERR_NOCHANNELS);
    // Shared opens stack; an exclusive one is then refused.
    EXPECT_GE(registry.OpenDevice({"socketcan", "can1"}, 0), 0);
    // The second shared open of can1 must succeed before the exclusive one is tried, so that the
    // refusal is due to the sharing and not to the device.
    EXPECT_GE(registry.OpenDevice({"socketcan", "can1"}, 0), 0);
    EXPECT_EQ(registry.OpenDevice({"socketcan", "can1"}, canOPEN_EXCLUSIVE), canERR_NOCHANNELS);
    // A failed open leaves nothing reserved.
    EXPECT_EQ(registry.OpenDevice({"socketcan", "busy"}, canOPEN_EXCLUSIVE), canERR_NOCHANNELS);
    // The status is the same canERR_NOCHANNELS as for a device already in use. The text shows that
    // this refusal came from the factory.
    EXPECT_EQ(registry.OpenFailureText(), "native says why");
    log.clear();
    EXPECT_EQ(registry.OpenDevice({"socketcan", "busy"}, 0), canERR_NOCHANNELS);
    // This line is the proof: had the failed exclusive open kept its reservation, the registry
    // would have refused without asking the factory, with the same status and an empty log.
    EXPECT_EQ(log, (Log{"native opens socketcan:busy"}));
}

TEST_F(Registry, HandlesRunOutWithAReasonAndAPluginNobodyServesIsNamed) {
    // The fixture's qt fake takes every plugin, so a registry with just this narrow factory is
    // needed to get a plugin that nobody serves.
    FakeFactory only{"only", {"socketcan"}, {}, log};
    ChannelRegistry small({&only});
    EXPECT_EQ(small.OpenDevice({"peakcan", "usb0"}, 0), canERR_NOTFOUND);
    EXPECT_EQ(small.OpenFailureText(), "peakcan:usb0: no backend here opens peakcan devices");
    // Shared opens of one device each take a handle of their own, numbered 0 to 63. The earlier
    // peakcan failure used none up, or the first would not be 0.
    for (std::size_t i = 0; i < ChannelRegistry::kMaxHandles; ++i)
        ASSERT_EQ(small.OpenDevice({"socketcan", "vcan0"}, 0), static_cast<canHandle>(i));
    EXPECT_EQ(small.OpenDevice({"socketcan", "vcan0"}, 0), canERR_NOCHANNELS);
    EXPECT_EQ(small.OpenFailureText(), "no more than 64 channels can be open at once");
}

TEST_F(Registry, EveryCallReachesTheChannelOfItsHandle) {
    // Each channel is the first of its own fake, so both have serial 0 and give the same frame.
    // The device names in the log are what tells them apart.
    const canHandle a = registry.OpenDevice({"socketcan", "vcan0"}, 0);
    const canHandle b = registry.OpenDevice({"peakcan", "usb0"}, 0);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    // Drops the two "opens" lines, so the comparison at the end holds channel calls alone.
    log.clear();

    CanFrameEntry e;
    CanFrame stamped;
    CanFrame sent;
    sent.id = 0x55;
    sent.flags = canMSG_STD;
    EXPECT_EQ(registry.SetBitRate(a, 500000), canERR_NO_ACCESS);
    EXPECT_EQ(registry.BusOn(b), canOK);
    EXPECT_EQ(registry.ReadWait(b, e, 0), canOK);
    // canReadWait's layout from the one received frame.
    EXPECT_EQ(e.id, 0x100);
    EXPECT_EQ(e.dlc, 1u);
    EXPECT_EQ(e.data[0], 0xAB);
    // ReadWait passes on the frame's timeMs of 7, while ReadWaitStamped below gives timeUs.
    EXPECT_EQ(e.time, 7u);
    EXPECT_EQ(registry.Write(a, sent), canOK);
    EXPECT_EQ(registry.ReadWaitStamped(a, stamped, 0), canOK);
    EXPECT_EQ(stamped.timeUs, 1'000'000);
    registry.KeepEveryFrame(a);
    // Plugin and interface are joined by a space here, not by the colon of the device id text.
    EXPECT_EQ(registry.Describe(b), "peakcan usb0");
    EXPECT_EQ(registry.BusName(a), "bus of vcan0");
    const ChannelHealth health = registry.Health(a);
    EXPECT_TRUE(health.known);
    EXPECT_TRUE(health.up);
    EXPECT_EQ(health.dropped, 1u);
    EXPECT_EQ(health.sendFailures, 1u);
    EXPECT_EQ(registry.FinishSending(b, {}).accepted, 3u);
    EXPECT_EQ(registry.Channel(b)->Id(), (CanDeviceId{"peakcan", "usb0"}));
    // The id 0x55 is logged in decimal as 85. The calls alternate between a and b, so a registry
    // that kept to one channel would give a wrong name in some line.
    EXPECT_EQ(log, (Log{"socketcan:vcan0 bitrate 500000", "peakcan:usb0 bus on", "peakcan:usb0 read",
                        "socketcan:vcan0 write 85", "socketcan:vcan0 read", "socketcan:vcan0 keep every frame"}));

    // Handles nobody opened reach no channel.
    for (canHandle h : {-1, 2, 64, 1000}) {
        // The values stand for a negative handle, the next one not yet given out, the first beyond
        // the 64 that can be open, and one far outside. Each must be answered without touching a
        // channel.
        EXPECT_EQ(registry.ReadWait(h, e, 0), canERR_INVHANDLE) << h;
        EXPECT_EQ(registry.Write(h, sent), canERR_INVHANDLE) << h;
        EXPECT_EQ(registry.Describe(h), "") << h;
        EXPECT_EQ(registry.BusName(h), "") << h;
        EXPECT_FALSE(registry.IsUp(h)) << h;
        EXPECT_FALSE(registry.Health(h).known) << h;
        EXPECT_EQ(registry.Channel(h), nullptr) << h;
    }
}

}  // namespace
