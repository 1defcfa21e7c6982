// The channel's own logic over stand-in sockets: reading in batches on the
// caller's thread, writes from another thread meanwhile, bus on, a lost
// interface and its reopening, the bit rate kept across it; and the
// backend's numbering and exclusive opens.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "can/channel_registry.h"
#include "can/socketcan/socketcan_devices.h"
#include "fake_sockets.h"

namespace {

// A standard data frame of the first `dlc` bytes at `bytes`, as canWrite makes it.
CanFrame Outgoing(std::uint32_t id, const std::uint8_t* bytes, std::uint32_t dlc) {
    CanFrame f;
    f.id = id;
    f.flags = canMSG_STD;
    f.dlc = dlc;
    for (std::uint32_t i = 0; i < dlc; ++i) f.data[i] = bytes[i];
    return f;
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_ = interfaces_.Plug();
        canStatus status = canERR_PARAM;
        channel_ = SocketCanChannel::Open("can0", interfaces_.Ops(), Clock::now(), status);
        ASSERT_EQ(status, canOK);
        ASSERT_NE(channel_, nullptr);
        channel_->BusOn();
    }
    void TearDown() override {
        channel_.reset();
        if (kernel_ >= 0) close(kernel_);
    }
    // The frames the kernel's end has from us.
    std::vector<can_frame> Sent() {
        std::vector<can_frame> out;
        can_frame f;
        while (recv(kernel_, &f, sizeof f, MSG_DONTWAIT) == sizeof f) out.push_back(f);
        return out;
    }

    FakeInterfaces interfaces_;
    int kernel_ = -1;
    std::unique_ptr<SocketCanChannel> channel_;
};

TEST_F(ChannelTest, ReadsAllFramesInOrderAcrossBatches) {
    constexpr int kFrames = 3 * SocketCanChannel::kFramesPerCall + 5;
    for (int i = 0; i < kFrames; ++i) SendFrame(kernel_, 0x100 + static_cast<canid_t>(i), static_cast<std::uint8_t>(i));
    for (int i = 0; i < kFrames; ++i) {
        ReceivedFrame r;
        ASSERT_EQ(channel_->Read(r, 1000), canOK) << i;
        const CanFrame& f = r.frame;
        EXPECT_EQ(f.id, static_cast<std::uint32_t>(0x100 + i));
        EXPECT_EQ(f.data[0], static_cast<std::uint8_t>(i));
        EXPECT_EQ(f.flags, canMSG_STD);
        EXPECT_GT(f.timeUs, 0);  // no kernel stamp here: the time it was read
    }
    ReceivedFrame e;
    const auto t0 = Clock::now();
    EXPECT_EQ(channel_->Read(e, 50), canERR_NOMSG);
    EXPECT_GE(Clock::now() - t0, 45ms);
    EXPECT_EQ(channel_->Counters().received, static_cast<std::uint64_t>(kFrames));
    EXPECT_EQ(channel_->Counters().lost, 0u);
}

TEST_F(ChannelTest, WritesFromAnotherThreadWhileTheReaderWaits) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        int got = 0;
        while (!done.load()) {
            ReceivedFrame e;
            if (channel_->Read(e, 20) == canOK) ++got;
        }
        EXPECT_EQ(got, 1);
    });
    const std::uint8_t bytes[3] = {1, 2, 3};
    const CanFrame frame = Outgoing(0x321, bytes, 3);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(channel_->Write(frame), canOK);
    SendFrame(kernel_, 0x1, 1);
    std::this_thread::sleep_for(100ms);
    done.store(true);
    reader.join();
    const std::vector<can_frame> sent = Sent();
    ASSERT_EQ(sent.size(), 200u);
    EXPECT_EQ(sent[0].can_id, 0x321u);
    EXPECT_EQ(sent[0].len, 3);
    EXPECT_EQ(sent[0].data[2], 3);
    EXPECT_EQ(channel_->Sent().accepted, 200u);
    EXPECT_EQ(channel_->Sent().written, 200u);
}

TEST_F(ChannelTest, FullSocketMeansTryAgainNotFailure) {
    const std::uint8_t byte = 0;
    canStatus last = canOK;
    int accepted = 0;
    for (int i = 0; i < 100000 && last == canOK; ++i)
        if ((last = channel_->Write(Outgoing(0x10, &byte, 1))) == canOK) ++accepted;
    EXPECT_EQ(last, canERR_TXBUFOFL);
    EXPECT_TRUE(channel_->IsUp());
    EXPECT_EQ(channel_->Sent().accepted, static_cast<std::uint64_t>(accepted));
    EXPECT_EQ(channel_->Write(Outgoing(0x800, &byte, 1)), canERR_PARAM);
}

TEST(ChannelBusOn, FramesBeforeBusOnTakeNoPart) {
    FakeInterfaces interfaces;
    const int kernel = interfaces.Plug();
    canStatus status;
    auto ch = SocketCanChannel::Open("can0", interfaces.Ops(), Clock::now(), status);
    ASSERT_NE(ch, nullptr);
    const std::uint8_t byte = 1;
    EXPECT_EQ(ch->Write(Outgoing(0x10, &byte, 1)), canERR_NOTINITIALIZED);
    SendFrame(kernel, 0x50, 1);
    ReceivedFrame e;
    EXPECT_EQ(ch->Read(e, 50), canERR_NOMSG);
    ch->BusOn();
    SendFrame(kernel, 0x51, 2);
    ASSERT_EQ(ch->Read(e, 1000), canOK);
    EXPECT_EQ(e.frame.id, 0x51u);
    close(kernel);
}

TEST_F(ChannelTest, LostInterfaceIsReopenedWithItsBitRate) {
    ASSERT_EQ(channel_->SetBitRate(250000), canOK);
    SendFrame(kernel_, 0x300, 1);
    ReceivedFrame e;
    ASSERT_EQ(channel_->Read(e, 1000), canOK);

    close(kernel_);  // unplugged
    kernel_ = -1;
    EXPECT_EQ(channel_->Read(e, 100), canERR_NOMSG);
    EXPECT_FALSE(channel_->IsUp());
    const std::uint8_t byte = 1;
    EXPECT_EQ(channel_->Write(Outgoing(0x10, &byte, 1)), canERR_NOCHANNELS);
    // Gone for a second: the reader waits out its timeouts, trying to open
    // the interface every quarter of a second, not on every call.
    const int attemptsBefore = interfaces_.attempts();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(channel_->Read(e, 100), canERR_NOMSG);
    EXPECT_GE(interfaces_.attempts() - attemptsBefore, 3);
    EXPECT_LE(interfaces_.attempts() - attemptsBefore, 6);

    kernel_ = interfaces_.Plug();  // back
    const auto t0 = Clock::now();
    while (!channel_->IsUp() && Clock::now() - t0 < 2s) channel_->Read(e, 20);
    ASSERT_TRUE(channel_->IsUp());
    EXPECT_LE(Clock::now() - t0, 400ms);
    SendFrame(kernel_, 0x301, 2);
    ASSERT_EQ(channel_->Read(e, 1000), canOK);
    EXPECT_EQ(e.frame.id, 0x301u);
    EXPECT_EQ(channel_->Write(Outgoing(0x10, &byte, 1)), canOK);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(interfaces_.BitRatesSet(), (std::vector<std::uint32_t>{250000, 250000}));
}

TEST_F(ChannelTest, TheReaderNoticesAReplacedInterface) {
    // A new interface of the same name, its socket ready; the old one still
    // delivers, but is not it any more.
    const int old = kernel_;
    kernel_ = interfaces_.Plug();
    interfaces_.Renumber();
    ReceivedFrame e;
    EXPECT_EQ(channel_->Read(e, 400), canERR_NOMSG);  // its watch runs every quarter second
    EXPECT_TRUE(channel_->IsUp());
    EXPECT_EQ(interfaces_.opens(), 2);
    const std::uint8_t byte = 7;
    EXPECT_EQ(channel_->Write(Outgoing(0x42, &byte, 1)), canOK);
    const std::vector<can_frame> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].can_id, 0x42u);
    close(old);
}

TEST_F(ChannelTest, AWriterWithoutReaderReopensAReplacedInterface) {
    close(kernel_);
    kernel_ = interfaces_.Plug();
    interfaces_.Renumber();
    const std::uint8_t byte = 7;
    EXPECT_EQ(channel_->Write(Outgoing(0x42, &byte, 1)), canERR_NOCHANNELS);
    EXPECT_FALSE(channel_->IsUp());
    EXPECT_EQ(channel_->Write(Outgoing(0x43, &byte, 1)), canOK);
    const std::vector<can_frame> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].can_id, 0x43u);
}

TEST(SocketCanDevices, NumberedAdaptersAndNamedInterfacesOpenThroughTheRegistry) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("velmar-net-" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* where : {"devices/pci0/net/can0", "devices/virtual/net/vcan0"}) {
        fs::create_directories(root / where);
        std::ofstream(root / where / "type") << "280\n";
        fs::create_directories(root / "class/net");
        fs::create_directory_symlink(root / where, root / "class/net" / fs::path(where).filename());
    }
    FakeInterfaces interfaces;
    std::vector<int> kernels;
    for (int i = 0; i < 4; ++i) kernels.push_back(interfaces.Plug());
    auto b = std::make_unique<ChannelRegistry>(MakeSocketCanDevices(interfaces.Ops(), (root / "class/net").string()));
    unsetenv(kCanDeviceVariable);

    EXPECT_EQ(b->Adapters(), (std::vector<CanDeviceId>{{"socketcan", "can0"}}));
    const canHandle h = b->OpenChannel(0, canOPEN_EXCLUSIVE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(b->Describe(h), "socketcan can0");
    EXPECT_EQ(b->OpenChannel(1, 0), canERR_NOTFOUND);  // vcan0 has no number
    EXPECT_EQ(b->OpenDevice({"socketcan", "can0"}, 0), canERR_NOCHANNELS);  // held exclusively
    EXPECT_EQ(b->OpenDevice({"peakcan", "usb0"}, 0), canERR_NOTFOUND);

    setenv(kCanDeviceVariable, "socketcan:vcan0", 1);
    const canHandle v1 = b->OpenChannel(0, 0);
    const canHandle v2 = b->OpenChannel(0, 0);  // shared opens may stack
    unsetenv(kCanDeviceVariable);
    ASSERT_GE(v1, 0);
    ASSERT_GE(v2, 0);
    EXPECT_EQ(b->Describe(v1), "socketcan vcan0");
    EXPECT_EQ(b->BusName(v1), "vcan0");
    EXPECT_NE(v1, v2);
    EXPECT_EQ(b->OpenDevice({"socketcan", "vcan0"}, canOPEN_EXCLUSIVE), canERR_NOCHANNELS);

    EXPECT_EQ(b->SetBitRate(h, 500000), canOK);
    interfaces.AnswerBitRates(canERR_NO_ACCESS);
    EXPECT_EQ(b->SetBitRate(h, 125000), canERR_NO_ACCESS);
    EXPECT_EQ(interfaces.BitRatesSet(), (std::vector<std::uint32_t>{500000, 125000}));
    EXPECT_EQ(b->SetBitRate(99, 500000), canERR_INVHANDLE);
    CanFrameEntry e;
    EXPECT_EQ(b->ReadWait(-1, e, 0), canERR_INVHANDLE);
    EXPECT_EQ(b->Describe(99), "");
    EXPECT_EQ(b->BusName(99), "");
    for (int k : kernels) close(k);
    fs::remove_all(root);
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

canfd_frame KernelFdFrame(canid_t id, std::uint8_t length, std::uint8_t flags) {
    canfd_frame f{};
    f.can_id = id;
    f.len = length;
    f.flags = flags;
    for (std::uint8_t i = 0; i < length; ++i) f.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    return f;
}

// An FD interface (MTU 72): classic and FD frames come in mixed, each as it
// was on the bus, 64 bytes and the bit-rate switch and error-state flags.
TEST(ChannelFd, AnFdInterfaceDeliversClassicAndFdFramesInOrder) {
    FakeInterfaces interfaces;
    interfaces.SetMtu(CANFD_MTU);
    const int kernel = interfaces.Plug();
    canStatus status;
    auto ch = SocketCanChannel::Open("can0", interfaces.Ops(), Clock::now(), status);
    ASSERT_NE(ch, nullptr);
    ch->BusOn();
    SendFdFrame(kernel, KernelFdFrame(0x123, 64, CANFD_BRS));
    SendFrame(kernel, 0x7, 0x55);
    SendFdFrame(kernel, KernelFdFrame(0x1ABCDEF0 | CAN_EFF_FLAG, 12, CANFD_ESI));
    SendFdFrame(kernel, KernelFdFrame(0x42, 0, 0));
    struct Expected {
        std::uint32_t id, flags, dlc;
    };
    const Expected expected[] = {
        {0x123, canMSG_STD | canFDMSG_FDF | canFDMSG_BRS, 64},
        {0x7, canMSG_STD, 1},
        {0x1ABCDEF0, canMSG_EXT | canFDMSG_FDF | canFDMSG_ESI, 12},
        {0x42, canMSG_STD | canFDMSG_FDF, 0},
    };
    for (const Expected& x : expected) {
        ReceivedFrame r;
        ASSERT_EQ(ch->Read(r, 1000), canOK) << std::hex << x.id;
        EXPECT_EQ(r.frame.id, x.id);
        EXPECT_EQ(r.frame.flags, x.flags) << std::hex << x.id;
        EXPECT_EQ(r.frame.dlc, x.dlc) << std::hex << x.id;
        if (x.flags & canFDMSG_FDF) {
            for (std::uint32_t i = 0; i < x.dlc; ++i) EXPECT_EQ(r.frame.data[i], 0xA0 + i) << i;
        }
    }
    EXPECT_EQ(ch->Counters().received, 4u);
    close(kernel);
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Opened {
    FakeInterfaces interfaces;
    int kernel = -1;
    std::unique_ptr<SocketCanChannel> channel;
    explicit Opened(int mtu) {
        interfaces.SetMtu(mtu);
        kernel = interfaces.Plug();
        canStatus status;
        channel = SocketCanChannel::Open("can0", interfaces.Ops(), Clock::now(), status);
        if (channel) channel->BusOn();
    }
    ~Opened() {
        channel.reset();
        close(kernel);
    }
};

CanFrame FdOutgoing(std::uint32_t id, std::uint32_t flags, std::uint32_t length) {
    CanFrame f;
    f.id = id;
    f.flags = flags | canFDMSG_FDF;
    f.dlc = length;
    for (std::uint32_t i = 0; i < length; ++i) f.data[i] = static_cast<std::uint8_t>(i + 1);
    return f;
}

// Written FD frames reach the kernel whole, CANFD_MTU bytes, with their
// flags; a classic frame beside them stays CAN_MTU bytes. On a classic
// interface an FD frame is refused.
TEST(ChannelFd, FdFramesGoOutWholeOnAnFdInterfaceOnly) {
    Opened fd(CANFD_MTU);
    ASSERT_NE(fd.channel, nullptr);
    EXPECT_TRUE(fd.channel->CarriesFd());
    EXPECT_TRUE(fd.channel->Health().fd);
    ASSERT_EQ(fd.channel->Write(FdOutgoing(0x123, canMSG_STD | canFDMSG_BRS, 64)), canOK);
    ASSERT_EQ(fd.channel->Write(FdOutgoing(0x1ABCDEF0, canMSG_EXT | canFDMSG_ESI, 20)), canOK);
    const std::uint8_t byte = 9;
    ASSERT_EQ(fd.channel->Write(Outgoing(0x10, &byte, 1)), canOK);
    EXPECT_EQ(fd.channel->Write(FdOutgoing(0x124, canMSG_STD, 13)), canERR_PARAM);  // no FD length
    canfd_frame got[3];
    ssize_t sizes[3];
    for (int i = 0; i < 3; ++i) sizes[i] = recv(fd.kernel, &got[i], sizeof got[i], MSG_DONTWAIT);
    EXPECT_EQ(recv(fd.kernel, &got[0], sizeof got[0], MSG_DONTWAIT), -1);  // nothing more
    EXPECT_EQ(sizes[0], static_cast<ssize_t>(CANFD_MTU));
    EXPECT_EQ(got[0].can_id, 0x123u);
    EXPECT_EQ(got[0].len, 64);
    EXPECT_EQ(got[0].flags, CANFD_BRS);
    EXPECT_EQ(got[0].data[63], 64);
    EXPECT_EQ(sizes[1], static_cast<ssize_t>(CANFD_MTU));
    EXPECT_EQ(got[1].can_id, 0x1ABCDEF0u | CAN_EFF_FLAG);
    EXPECT_EQ(got[1].len, 20);
    EXPECT_EQ(got[1].flags, CANFD_ESI);
    EXPECT_EQ(sizes[2], static_cast<ssize_t>(CAN_MTU));
    EXPECT_EQ(got[2].can_id, 0x10u);
    EXPECT_EQ(fd.channel->Sent().accepted, 3u);

    Opened classic(CAN_MTU);
    ASSERT_NE(classic.channel, nullptr);
    EXPECT_FALSE(classic.channel->CarriesFd());
    EXPECT_EQ(classic.channel->Write(FdOutgoing(0x123, canMSG_STD, 8)), canERR_NOT_SUPPORTED);
    EXPECT_EQ(recv(classic.kernel, &got[0], sizeof got[0], MSG_DONTWAIT), -1);
}

// The MTU changes while the link is down (ip link set vcan0 mtu 72), and
// when FD mode is set: the reader finds it within a quarter of a second,
// and FD frames arrive from then on.
TEST(ChannelFd, AnInterfaceThatBecomesFdIsReadAsOne) {
    Opened o(CAN_MTU);
    ASSERT_NE(o.channel, nullptr);
    EXPECT_FALSE(o.channel->CarriesFd());
    o.interfaces.SetMtu(CANFD_MTU);
    ReceivedFrame r;
    const auto t0 = Clock::now();
    while (!o.channel->CarriesFd() && Clock::now() - t0 < 5s) o.channel->Read(r, 20);
    ASSERT_TRUE(o.channel->CarriesFd());
    canfd_frame f{};
    f.can_id = 0x5;
    f.len = 48;
    f.data[47] = 0xEE;
    SendFdFrame(o.kernel, f);
    ASSERT_EQ(o.channel->Read(r, 1000), canOK);
    EXPECT_EQ(r.frame.dlc, 48u);
    EXPECT_EQ(r.frame.data[47], 0xEE);
    EXPECT_EQ(r.frame.flags, canMSG_STD | canFDMSG_FDF);
}

// The controller as libsocketcan reads it, on the status path.
TEST(ChannelHealthState, TheControllersStateAndErrorCountersAreInItsHealth) {
    struct Case {
        int kernelState;
        ControllerState state;
    };
    const Case cases[] = {
        {CAN_STATE_ERROR_ACTIVE, ControllerState::errorActive},
        {CAN_STATE_ERROR_WARNING, ControllerState::errorWarning},
        {CAN_STATE_ERROR_PASSIVE, ControllerState::errorPassive},
        {CAN_STATE_BUS_OFF, ControllerState::busOff},
        {CAN_STATE_STOPPED, ControllerState::stopped},
        {CAN_STATE_SLEEPING, ControllerState::stopped},
        {CAN_STATE_MAX, ControllerState::unknown},
    };
    Opened o(CAN_MTU);
    ASSERT_NE(o.channel, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernelState);
        o.interfaces.Controller(c.kernelState, can_berr_counter{137, 5});
        const ChannelHealth h = o.channel->Health();
        EXPECT_EQ(h.state, c.state);
        // A stopped controller is not asked for its counters (its link is down).
        const bool counters = c.state != ControllerState::stopped;
        EXPECT_EQ(h.errorCountersKnown, counters);
        EXPECT_EQ(h.txErrors, counters ? 137u : 0u);
        EXPECT_EQ(h.rxErrors, counters ? 5u : 0u);
        EXPECT_TRUE(h.up);
    }
    EXPECT_EQ(o.interfaces.controllerQueries(), 1) << "asked once per socket";
}

// A vcan has no controller: unknown, not an error, and libsocketcan is not
// asked (it would say so on stderr at every call). A driver without error
// counters gives the state alone, and is not asked for them again.
TEST(ChannelHealthState, NoControllerOrNoCountersIsUnknownAndAskedOnce) {
    Opened vcan(CAN_MTU);
    ASSERT_NE(vcan.channel, nullptr);
    for (int i = 0; i < 3; ++i) {
        const ChannelHealth h = vcan.channel->Health();
        EXPECT_EQ(h.state, ControllerState::unknown);
        EXPECT_FALSE(h.errorCountersKnown);
        EXPECT_TRUE(h.known);
        EXPECT_EQ(h.warning, "");
    }
    EXPECT_EQ(vcan.interfaces.controllerQueries(), 1);
    EXPECT_EQ(vcan.interfaces.stateQueries(), 0);

    Opened card(CAN_MTU);
    ASSERT_NE(card.channel, nullptr);
    card.interfaces.Controller(CAN_STATE_ERROR_PASSIVE, std::nullopt);
    for (int i = 0; i < 3; ++i) {
        const ChannelHealth h = card.channel->Health();
        EXPECT_EQ(h.state, ControllerState::errorPassive);
        EXPECT_FALSE(h.errorCountersKnown);
    }
    EXPECT_EQ(card.interfaces.stateQueries(), 3 + 1) << "three states, the counters once";

    // A link taken down and up keeps its socket: the counters, not asked
    // while the controller is stopped, are there again once it runs.
    Opened downUp(CAN_MTU);
    ASSERT_NE(downUp.channel, nullptr);
    downUp.interfaces.Controller(CAN_STATE_STOPPED, std::nullopt);
    EXPECT_EQ(downUp.channel->Health().state, ControllerState::stopped);
    downUp.interfaces.Controller(CAN_STATE_ERROR_ACTIVE, can_berr_counter{1, 2});
    const ChannelHealth back = downUp.channel->Health();
    EXPECT_EQ(back.state, ControllerState::errorActive);
    EXPECT_TRUE(back.errorCountersKnown);
    EXPECT_EQ(back.rxErrors, 2u);
}

// Nothing asked, nothing set: not at open, not at a reopen. What is asked
// accumulates (the data-phase rate goes with the nominal one, as the kernel
// takes them) and is asked again of a reopened interface.
TEST(ChannelSettings, OnlyWhatIsAskedIsSetAndKeptForAReopen) {
    Opened o(CAN_MTU);
    ASSERT_NE(o.channel, nullptr);
    close(o.kernel);  // unplugged, and back
    o.kernel = o.interfaces.Plug();
    ReceivedFrame r;
    const auto t0 = Clock::now();
    while (o.interfaces.opens() < 2 && Clock::now() - t0 < 5s) o.channel->Read(r, 20);
    ASSERT_EQ(o.interfaces.opens(), 2);
    EXPECT_TRUE(o.interfaces.SettingsAsked().empty());

    EXPECT_EQ(o.channel->SetBitRate(500000), canOK);
    EXPECT_EQ(o.channel->SetDataBitRate(2000000), canOK);
    EXPECT_EQ(o.channel->SetListenOnly(), canOK);
    const LinkSettings all{500000, 2000000, true};
    EXPECT_EQ(o.interfaces.SettingsAsked(),
              (std::vector<LinkSettings>{{500000, 0, false}, {500000, 2000000, false}, all}));
    close(o.kernel);
    o.kernel = o.interfaces.Plug();
    const auto t1 = Clock::now();
    while (o.interfaces.opens() < 3 && Clock::now() - t1 < 5s) o.channel->Read(r, 20);
    ASSERT_EQ(o.interfaces.opens(), 3);
    EXPECT_EQ(o.interfaces.SettingsAsked().size(), 4u);
    EXPECT_EQ(o.interfaces.SettingsAsked().back(), all);
}

// The first change remembers how the controller was: the changes are worded
// from it, putting back hands it in with what was changed, and from then on
// nothing is asked (not even of a reopened interface). Each change and the
// put-back drop the error report our own link down and up left on the
// socket, which would fail the next send.
TEST(ChannelSettings, TheFirstChangeIsRememberedAndPutBack) {
    Opened o(CAN_MTU);
    ASSERT_NE(o.channel, nullptr);
    EXPECT_EQ(o.channel->SetBitRate(500000), canOK);  // as it runs already
    EXPECT_TRUE(o.channel->ControllerChanges().empty());
    EXPECT_EQ(o.interfaces.errorReads(), 0);
    std::string found;
    EXPECT_EQ(o.channel->PutBackController(found), canOK);
    EXPECT_EQ(found, "");
    EXPECT_TRUE(o.interfaces.PutBacks().empty());

    LinkState was;
    was.can.isCan = true;
    was.can.bitRate = 500000;
    was.up = true;
    o.interfaces.Finds(was);
    EXPECT_EQ(o.channel->SetBitRate(250000), canOK);
    EXPECT_EQ(o.interfaces.errorReads(), 1);
    LinkState later = was;
    later.can.bitRate = 250000;
    o.interfaces.Finds(later);  // the second change finds the first one's rate
    EXPECT_EQ(o.channel->SetListenOnly(), canOK);
    EXPECT_EQ(o.channel->ControllerChanges(),
              (std::vector<std::string>{"bit rate set to 250000 (was 500000)", "listen-only set"}));

    o.interfaces.AnswerPutBacks(canERR_NO_ACCESS);
    EXPECT_EQ(o.channel->PutBackController(found), canERR_NO_ACCESS);
    EXPECT_EQ(found, "bit rate 500000, listen-only off, link up");
    o.interfaces.AnswerPutBacks(canOK);
    EXPECT_EQ(o.channel->PutBackController(found), canOK) << "tried again after a failure";
    const auto putBacks = o.interfaces.PutBacks();
    ASSERT_EQ(putBacks.size(), 2u);
    EXPECT_EQ(putBacks[1].first.can.bitRate, 500000u);
    EXPECT_TRUE(putBacks[1].first.up);
    EXPECT_EQ(putBacks[1].second, (LinkSettings{250000, 0, true}));
    EXPECT_EQ(o.interfaces.errorReads(), 4);

    EXPECT_TRUE(o.channel->ControllerChanges().empty());
    EXPECT_EQ(o.channel->PutBackController(found), canOK);
    EXPECT_EQ(o.interfaces.PutBacks().size(), 2u) << "put back once";
    const std::size_t asked = o.interfaces.SettingsAsked().size();
    close(o.kernel);  // unplugged, and back: nothing asked of it any more
    o.kernel = o.interfaces.Plug();
    ReceivedFrame r;
    const auto t0 = Clock::now();
    while (o.interfaces.opens() < 2 && Clock::now() - t0 < 5s) o.channel->Read(r, 20);
    ASSERT_EQ(o.interfaces.opens(), 2);
    EXPECT_EQ(o.interfaces.SettingsAsked().size(), asked);
}

// A link that is there but not up, or up but not running, is down in the
// channel's health; the interface is still connected.
TEST(ChannelHealthState, ALinkThatDoesNotRunIsDown) {
    Opened o(CAN_MTU);
    ASSERT_NE(o.channel, nullptr);
    EXPECT_FALSE(o.channel->Health().linkDown);
    for (int flags : {0, static_cast<int>(IFF_UP), static_cast<int>(IFF_RUNNING)}) {
        o.interfaces.SetLinkFlags(flags);
        const ChannelHealth h = o.channel->Health();
        EXPECT_TRUE(h.linkDown) << flags;
        EXPECT_TRUE(h.up);
    }
    o.interfaces.SetLinkFlags(-1);  // not to be asked: as if up
    EXPECT_FALSE(o.channel->Health().linkDown);
}

}  // namespace
