// Channel numbers across the SocketCAN and the Qt backend, and each call
// going to the backend that opened the handle.
#include <gtest/gtest.h>

#include <cstdlib>

#include "can/routed_can_backend.h"

namespace {

std::vector<CanDeviceId> Ids(std::initializer_list<const char*> texts) {
    std::vector<CanDeviceId> out;
    // The parse result is dereferenced unchecked, so the texts here must be well-formed
    // "plugin:interface" names.
    for (const char* t : texts) out.push_back(*ParseCanDeviceId(t));
    return out;
}

TEST(ChannelNumbering, SocketCanTakesItsPlaceAmongThePlugins) {
    struct Case {
        const char* what;
        std::vector<CanDeviceId> qt, native, numbered;
    };
    // Adapters are numbered in the Qt list's order, with the native SocketCAN entries in place of
    // Qt's own. If Qt lists none, they go in by plugin name: "socketcan" sorts after "peakcan" and
    // before "tinycan", so in the second case can0 becomes channel 2.
    const Case cases[] = {
        {"Qt's SocketCAN entries are replaced by ours",
         Ids({"peakcan:usb0", "socketcan:can0", "socketcan:can1", "tinycan:channel0"}),
         Ids({"socketcan:can0", "socketcan:can1"}),
         Ids({"peakcan:usb0", "socketcan:can0", "socketcan:can1", "tinycan:channel0"})},
        {"without Qt's SocketCAN plugin, ours go where it would",
         Ids({"passthrucan:x", "peakcan:usb0", "tinycan:channel0"}), Ids({"socketcan:can0"}),
         Ids({"passthrucan:x", "peakcan:usb0", "socketcan:can0", "tinycan:channel0"})},
        {"SocketCAN alone", {}, Ids({"socketcan:can0", "socketcan:slcan0"}), Ids({"socketcan:can0", "socketcan:slcan0"})},
        {"no SocketCAN adapter", Ids({"peakcan:usb0", "peakcan:usb1"}), {}, Ids({"peakcan:usb0", "peakcan:usb1"})},
        {"all plugins before socketcan", Ids({"peakcan:usb0"}), Ids({"socketcan:can0"}),
         Ids({"peakcan:usb0", "socketcan:can0"})},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberedAdapters(c.qt, c.native), c.numbered) << c.what;
}

// A backend that hands out handles 100, 101, ... and says which call reached it.
class FakeBackend final : public ChannelBackend {
public:
    FakeBackend(std::string name, std::vector<CanDeviceId> adapters) : name_(std::move(name)), adapters_(std::move(adapters)) {}
    std::vector<CanDeviceId> Adapters() override { return adapters_; }
    canHandle OpenChannel(int channel, int) override {
        log.push_back(name_ + " channel " + std::to_string(channel));
        return next_++;
    }
    canHandle OpenDevice(const CanDeviceId& d, int flags) override {
        // The log shows whether the exclusive flag was passed on, as well as which device was
        // asked for.
        log.push_back(name_ + " open " + d.plugin + ":" + d.interface + (flags & canOPEN_EXCLUSIVE ? " exclusive" : ""));
        // An interface called "busy" is the one way to make an open fail here. It uses up no
        // handle, so the next successful open gets the number this one would have had.
        return d.interface == "busy" ? canERR_NOCHANNELS : next_++;
    }
    canStatus SetBitRate(canHandle h, std::uint32_t bitsPerSecond) override {
        log.push_back(name_ + " bitrate " + std::to_string(h) + " " + std::to_string(bitsPerSecond));
        // An answer other than canOK, so the test can tell that the backend's own status came back
        // through the router.
        return canERR_NO_ACCESS;
    }
    canStatus BusOn(canHandle h) override { return Note("bus on", h); }
    canStatus ReadWait(canHandle h, CanFrameEntry& out, std::uint32_t) override {
        // The handle is put into the frame, which lets the test see from the result which one the
        // router passed down. ReadWaitStamped does the same with timeUs, and Counters and
        // FinishSending with their first count.
        out.id = h;
        return Note("read", h);
    }
    canStatus Write(canHandle h, const CanFrame& frame) override {
        return Note("write " + std::to_string(frame.id), h);
    }
    std::string Describe(canHandle h) override { return name_ + " " + std::to_string(h); }
    std::string OpenFailureText() override { return name_ + " says why"; }
    std::string BusName(canHandle h) override { return name_ + std::to_string(h); }
    ReceiveCounters Counters(canHandle h) override { return {static_cast<std::uint64_t>(h), 0, 0}; }
    bool IsUp(canHandle) override { return true; }
    canStatus ReadWaitStamped(canHandle h, CanFrame& out, std::uint32_t) override {
        out.timeUs = h;
        return Note("stamped read", h);
    }
    void KeepEveryFrame(canHandle h) override { Note("keep every frame", h); }
    SendCounters FinishSending(canHandle h, std::chrono::milliseconds) override {
        return {static_cast<std::uint64_t>(h), 0, 0};
    }
    std::vector<std::string> log;

private:
    canStatus Note(const std::string& what, canHandle h) {
        log.push_back(name_ + " " + what + " " + std::to_string(h));
        return canOK;
    }
    std::string name_;
    std::vector<CanDeviceId> adapters_;
    // Both fakes start at 100, so the same number can stand for an open channel in either. A
    // router that passed handles through unchanged, or forgot which backend they belong to, would
    // be caught.
    canHandle next_ = 100;
};

class Routed : public ::testing::Test {
protected:
    // Cleared before and after each test: a pin set in the caller's environment or left by another
    // test would redirect channel 0.
    void SetUp() override { unsetenv(kCanDeviceVariable); }
    void TearDown() override { unsetenv(kCanDeviceVariable); }
    FakeBackend native{"native", Ids({"socketcan:can0", "socketcan:can1"})};
    // Together with the native list this numbers the channels: 0 is peakcan:usb0, 1
    // socketcan:can0, 2 socketcan:can1 and 3 tinycan:channel0.
    FakeBackend qt{"qt", Ids({"peakcan:usb0", "socketcan:can0", "socketcan:can1", "tinycan:channel0"})};
    // Declared after the two fakes because members are built in order and this one is made from
    // both.
    RoutedCanBackend routed{native, qt};
};

TEST_F(Routed, NumberedChannelsOpenOnTheirBackend) {
    EXPECT_EQ(routed.OpenChannel(0, canOPEN_EXCLUSIVE), 0);
    // The result is the router's own handle, counted up from 0 in order of opening, not the
    // channel number: channel 2 is opened second and gets handle 1.
    EXPECT_EQ(routed.OpenChannel(2, 0), 1);
    EXPECT_EQ(routed.OpenChannel(1, 0), 2);
    EXPECT_EQ(routed.OpenChannel(3, 0), 3);
    // One past the last channel, and below the first. Neither shows up in the logs compared below,
    // so no backend was asked.
    EXPECT_EQ(routed.OpenChannel(4, 0), canERR_NOTFOUND);
    EXPECT_EQ(routed.OpenChannel(-1, 0), canERR_NOTFOUND);
    EXPECT_EQ(qt.log, (std::vector<std::string>{"qt open peakcan:usb0 exclusive", "qt open tinycan:channel0"}));
    EXPECT_EQ(native.log, (std::vector<std::string>{"native open socketcan:can1", "native open socketcan:can0"}));
}

TEST_F(Routed, PinnedDevicesGoToTheirBackend) {
    // vcan0 is in neither adapter list: a pinned device is opened by its name and need not have
    // been listed.
    setenv(kCanDeviceVariable, "socketcan:vcan0", 1);
    EXPECT_EQ(routed.OpenChannel(0, 0), 0);
    setenv(kCanDeviceVariable, "socketcan:busy", 1);
    // The backend's error is returned as it is, and the failed open takes no router handle: the
    // next success below gets 1.
    EXPECT_EQ(routed.OpenChannel(0, 0), canERR_NOCHANNELS);
    // Everything else, a malformed pin included, is Qt's to open (and to name the fault of).
    setenv(kCanDeviceVariable, "virtualcan:tcp://127.0.0.1:40001/can0", 1);
    EXPECT_EQ(routed.OpenChannel(0, 0), 1);
    setenv(kCanDeviceVariable, "nocolon", 1);
    EXPECT_EQ(routed.OpenChannel(0, 0), 2);
    // The pin is for channel 0 only.
    EXPECT_EQ(routed.OpenChannel(1, 0), 3);
    // The last entry comes from channel 1, which is still opened by number while the pin is set.
    EXPECT_EQ(native.log, (std::vector<std::string>{"native open socketcan:vcan0", "native open socketcan:busy",
                                                    "native open socketcan:can0"}));
    // Both pins reached Qt as OpenChannel(0) and not as OpenDevice, so reading the variable is
    // left to that backend.
    EXPECT_EQ(qt.log, (std::vector<std::string>{"qt channel 0", "qt channel 0"}));
}

// Velmar's status line names why an open failed: the words of the backend
// that tried.
TEST_F(Routed, WhyAnOpenFailedIsThatOfTheBackendThatTried) {
    // Before the first open no backend has tried, so there is no text.
    EXPECT_EQ(routed.OpenFailureText(), "");
    setenv(kCanDeviceVariable, "socketcan:busy", 1);
    routed.OpenChannel(0, 0);
    EXPECT_EQ(routed.OpenFailureText(), "native says why");
    setenv(kCanDeviceVariable, "virtualcan:udp://127.0.0.1:40001/can0", 1);
    // The fake accepts this open, yet the text now comes from qt: it follows the backend tried
    // last, whether or not the open succeeded.
    routed.OpenChannel(0, 0);
    EXPECT_EQ(routed.OpenFailureText(), "qt says why");
}

TEST_F(Routed, EveryCallReachesTheBackendThatOpenedTheHandle) {
    setenv(kCanDeviceVariable, "socketcan:vcan0", 1);
    const canHandle n = routed.OpenChannel(0, 0);  // native 100
    unsetenv(kCanDeviceVariable);
    // n and q both stand for backend handle 100, one in each fake, while q2 stands for 101. Calls
    // on n and q therefore come out right only if the router keeps the backend together with the
    // handle.
    const canHandle q = routed.OpenChannel(0, 0);  // qt 100 (peakcan:usb0)
    const canHandle q2 = routed.OpenChannel(0, 0);  // qt 101
    ASSERT_EQ(n, 0);
    ASSERT_EQ(q, 1);
    ASSERT_EQ(q2, 2);
    // Drops the entries written by the opens, so the comparisons below cover just the calls made
    // from here on.
    native.log.clear();
    qt.log.clear();

    CanFrameEntry e;
    CanFrame stamped;
    CanFrame sent;
    sent.id = 0x55;
    sent.flags = canMSG_STD;
    EXPECT_EQ(routed.SetBitRate(n, 500000), canERR_NO_ACCESS);
    EXPECT_EQ(routed.BusOn(q2), canOK);
    EXPECT_EQ(routed.ReadWait(q2, e, 0), canOK);
    // Router handle 2 arrived at the fake as its own 101.
    EXPECT_EQ(e.id, 101);
    EXPECT_EQ(routed.Write(n, sent), canOK);
    EXPECT_EQ(routed.ReadWaitStamped(q, stamped, 0), canOK);
    EXPECT_EQ(stamped.timeUs, 100);
    routed.KeepEveryFrame(n);
    EXPECT_EQ(routed.Describe(q2), "qt 101");
    EXPECT_EQ(routed.BusName(n), "native100");
    EXPECT_EQ(routed.Counters(n).received, 100u);
    EXPECT_EQ(routed.FinishSending(q2, {}).accepted, 101u);
    // The 85 is the sent identifier 0x55 in decimal, followed by the backend's handle.
    EXPECT_EQ(native.log, (std::vector<std::string>{"native bitrate 100 500000", "native write 85 100",
                                                    "native keep every frame 100"}));
    EXPECT_EQ(qt.log, (std::vector<std::string>{"qt bus on 101", "qt read 101", "qt stamped read 100"}));

    // Handles no backend opened reach none.
    for (canHandle h : {-1, 3, 64, 1000}) {
        EXPECT_EQ(routed.ReadWait(h, e, 0), canERR_INVHANDLE) << h;
        EXPECT_EQ(routed.Write(h, sent), canERR_INVHANDLE) << h;
        EXPECT_EQ(routed.Describe(h), "") << h;
        EXPECT_EQ(routed.BusName(h), "") << h;
        EXPECT_FALSE(routed.IsUp(h)) << h;
    }
}

}  // namespace
