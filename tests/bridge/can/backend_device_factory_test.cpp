// The channels of a six-call backend (the CAN library) as registry devices:
// which channel each device opens, why an open failed, every call reaching
// the backend's own handle, and what the library cannot tell left unknown.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "can/backend_device_factory.h"
#include "can/channel_registry.h"

namespace {

// A library of numbered channels that notes each call with the handle it
// came on. Channel N opens as handle 10 + N: a device that passed on the
// registry's handle (0) instead would reach no channel here.
class FakeLibrary final : public DescribedCanBackend {
public:
    // One log for all the logged calls, in the order they came, so a test can compare order,
    // arguments and handle in a single expectation.
    std::vector<std::string> calls;
    std::deque<CanFrameEntry> toRead;
    canStatus openStatus = canOK;
    canStatus writeStatus = canOK;
    std::string failure;

    void InitializeLibrary() override { calls.push_back("initialize"); }
    canHandle OpenChannel(int channel, int flags) override {
        calls.push_back("open " + std::to_string(channel) + " flags " + std::to_string(flags));
        // One return value carries both outcomes: channel 3 gives handle 13, while a status other
        // than canOK is returned in the handle's place.
        return openStatus == canOK ? 10 + channel : openStatus;
    }
    canStatus SetBitRate(canHandle h, std::uint32_t bps) override {
        calls.push_back("bitrate " + std::to_string(bps) + " on " + std::to_string(h));
        return canOK;
    }
    canStatus BusOn(canHandle h) override {
        calls.push_back("bus on " + std::to_string(h));
        return canOK;
    }
    canStatus ReadWait(canHandle h, CanFrameEntry& out, std::uint32_t timeoutMs) override {
        calls.push_back("read " + std::to_string(timeoutMs) + " on " + std::to_string(h));
        // An empty queue answers at once: the timeout is only logged, so no test waits for it.
        if (toRead.empty()) return canERR_NOMSG;
        out = toRead.front();
        toRead.pop_front();
        return canOK;
    }
    canStatus Write(canHandle h, const CanFrame& f) override {
        // The id is logged in decimal: 0x120 appears as 288. The entry is made before the status
        // is returned, so a refused write is in the log too.
        calls.push_back("write " + std::to_string(f.id) + " on " + std::to_string(h));
        return writeStatus;
    }
    std::string Describe(canHandle) override { return "library"; }
    std::string OpenFailureText() override { return failure; }
};

// The factory works on this very library object, as the tests see its calls here, so the library
// is declared first and outlives the registry. The 2 is the number of channels listed.
struct Fixture {
    FakeLibrary library;
    ChannelRegistry registry{std::make_unique<BackendDeviceFactory>(library, "canlib", 2)};
};

TEST(BackendDeviceFactory, ChannelZeroIsTheFirstListedAndANamedChannelOpensThatNumber) {
    FakeLibrary library;
    BackendDeviceFactory factory(library, "canlib", 2);
    // The count of 2 yields the interfaces "0" and "1". It limits the list only: channel 3 is
    // opened below all the same.
    EXPECT_EQ(factory.Adapters(), (std::vector<CanDeviceId>{{"canlib", "0"}, {"canlib", "1"}}));
    EXPECT_TRUE(factory.Serves("canlib"));
    EXPECT_FALSE(factory.Serves("virtualcan"));

    Fixture f;
    f.registry.InitializeLibrary();
    // The pin ties the registry's channel 0 to canlib:0, which the next line then opens by number.
    f.registry.Pin({"canlib", "0"});
    const canHandle zero = f.registry.OpenChannel(0, canOPEN_EXCLUSIVE);
    const canHandle three = f.registry.OpenDevice({"canlib", "3"}, 0);  // beyond the listed ones
    ASSERT_GE(zero, 0);
    ASSERT_GE(three, 0);
    // canOPEN_EXCLUSIVE was asked for on channel 0, yet the library is given flags 0: the
    // exclusive flag is not handed down.
    EXPECT_EQ(f.library.calls, (std::vector<std::string>{"initialize", "open 0 flags 0", "open 3 flags 0"}));
    EXPECT_EQ(f.registry.Describe(zero), "canlib 0");
    EXPECT_EQ(f.registry.BusName(zero), "can0");
    EXPECT_EQ(f.registry.BusName(three), "can3");
    // Exclusive use within the process is the registry's.
    EXPECT_EQ(f.registry.OpenDevice({"canlib", "0"}, 0), canERR_NOCHANNELS);
}

TEST(BackendDeviceFactory, AFailedOpenGivesTheLibrarysStatusAndReason) {
    struct Case {
        const char* interface;
        canStatus libraryStatus;
        const char* libraryWhy;
        canStatus status;
        const char* why;
        // Whether the open may reach the library at all; if not, its call log must stay empty.
        bool libraryAsked;
    };
    // In the first two cases the library fails, and its status and text come back unchanged, an
    // empty text included. In the last three the library would have said canOK, so canERR_NOTFOUND
    // can only come from the check of the name. "1x" shows that the whole text must be a number,
    // not just its start, and "-1" that a negative one is refused.
    const Case cases[] = {
        {"0", canERR_NOTFOUND, "CAN library canlib32.dll not found", canERR_NOTFOUND,
         "CAN library canlib32.dll not found", true},
        {"0", canERR_NOCHANNELS, "", canERR_NOCHANNELS, "", true},
        {"usb0", canOK, "", canERR_NOTFOUND, "canlib:usb0: the interface is a channel number (canlib:0)", false},
        {"-1", canOK, "", canERR_NOTFOUND, "canlib:-1: the interface is a channel number (canlib:0)", false},
        {"1x", canOK, "", canERR_NOTFOUND, "canlib:1x: the interface is a channel number (canlib:0)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface);
        // A new fixture per case keeps the previous case's calls and failure text out of this one.
        // The library is not initialised here, so even one log entry means that an open was tried.
        Fixture f;
        f.library.openStatus = c.libraryStatus;
        f.library.failure = c.libraryWhy;
        EXPECT_EQ(f.registry.OpenDevice({"canlib", c.interface}, 0), c.status);
        EXPECT_EQ(f.registry.OpenFailureText(), c.why);
        EXPECT_EQ(f.library.calls.empty(), !c.libraryAsked);
    }
}

TEST(BackendDeviceFactory, EveryCallReachesTheLibrarysHandleAndFramesComeAsTheLibraryGaveThem) {
    Fixture f;
    const canHandle h = f.registry.OpenDevice({"canlib", "1"}, 0);
    ASSERT_GE(h, 0);
    // Drops the entry of the open, so that the list compared below starts with the bit rate.
    f.library.calls.clear();
    EXPECT_EQ(f.registry.SetBitRate(h, 500000), canOK);
    EXPECT_EQ(f.registry.BusOn(h), canOK);
    CanFrame frame;
    frame.id = 0x120;
    frame.dlc = 2;
    EXPECT_EQ(f.registry.Write(h, frame), canOK);
    // From here the library refuses writes. The second write still reaches it and is logged, but
    // must not count as sent.
    f.library.writeStatus = canERR_TXBUFOFL;
    EXPECT_EQ(f.registry.Write(h, frame), canERR_TXBUFOFL);

    CanFrameEntry e;
    e.id = 0x18FF0001;
    // The overrun mark is set by the library here, not by a queue of ours, and has to survive both
    // kinds of read.
    e.flags = canMSG_EXT | canMSGERR_SW_OVERRUN;
    e.dlc = 3;
    e.data[0] = 0xAA, e.data[2] = 0xCC;
    e.time = 123456;
    // Two equal frames, one for the stamped read and one for the plain read; the third read then
    // finds nothing.
    f.library.toRead = {e, e};
    CanFrame stamped;
    // A value other than 0, so that the check for 0 below proves the read overwrote it.
    stamped.timeUs = 99;
    EXPECT_EQ(f.registry.ReadWaitStamped(h, stamped, 100), canOK);
    CanFrameEntry entry;
    EXPECT_EQ(f.registry.ReadWait(h, entry, 7), canOK);
    EXPECT_EQ(f.registry.ReadWait(h, entry, 5), canERR_NOMSG);
    // Handle 11 is 10 plus channel 1. The timeouts 100, 7 and 5 arrive as given, which also tells
    // the three reads apart.
    EXPECT_EQ(f.library.calls, (std::vector<std::string>{"bitrate 500000 on 11", "bus on 11", "write 288 on 11",
                                                         "write 288 on 11", "read 100 on 11", "read 7 on 11",
                                                         "read 5 on 11"}));
    EXPECT_EQ(stamped.id, 0x18FF0001u);
    EXPECT_EQ(stamped.flags, canMSG_EXT | canMSGERR_SW_OVERRUN);
    EXPECT_EQ(stamped.dlc, 3u);
    EXPECT_EQ(stamped.data[0], 0xAA);
    EXPECT_EQ(stamped.data[2], 0xCC);
    EXPECT_EQ(stamped.timeUs, 0);  // the library's clock is not the wall clock: the reader stamps it
    EXPECT_EQ(entry.time, 123456u);
    EXPECT_EQ(entry.id, 0x18FF0001);

    // Only what the library took counts as sent; it tells nothing of health.
    const SendCounters sent = f.registry.FinishSending(h, std::chrono::milliseconds(0));
    // Two writes were made and one was refused with canERR_TXBUFOFL. The refusal shows only in
    // Write's status: it raises neither accepted nor failed.
    EXPECT_EQ(sent.accepted, 1u);
    EXPECT_EQ(sent.written, 1u);
    EXPECT_EQ(sent.failed, 0u);
    // Both kinds of read count, the one that ended in canERR_NOMSG does not.
    EXPECT_EQ(f.registry.Counters(h).received, 2u);
    EXPECT_FALSE(f.registry.Health(h).known);
    // Nor can the six calls do listen-only or FD.
    ChannelDevice* channel = f.registry.Channel(h);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->SetListenOnly(), canERR_NOT_SUPPORTED);
    EXPECT_FALSE(f.registry.CarriesFd(h));
}

}  // namespace
