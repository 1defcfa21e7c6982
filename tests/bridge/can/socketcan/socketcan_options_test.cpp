// The options the channel asks of its socket, over stand-in sockets whose
// kernel refuses some: a refusal that would hide error frames or drops
// fails the open and says why; one that costs less opens the channel with a
// warning, said once on stderr and kept for the status line; so does a
// receive buffer smaller than asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/can/raw.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "can/channel_registry.h"
#include "can/socketcan/socketcan_devices.h"
#include "fake_sockets.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

constexpr int kDebianRmemMax = 212992;

bool PeerClosed(int kernelEnd) {
    char byte;
    return recv(kernelEnd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(SocketOptions, ARefusedOptionFailsTheOpenOrOpensWithAWarning) {
    struct Case {
        int level;
        int name;
        bool opens;
        const char* words;  // in the failure or the warning
    };
    const Case cases[] = {
        {SOL_CAN_RAW, CAN_RAW_ERR_FILTER, false, "error frames"},
        {SOL_SOCKET, SO_RXQ_OVFL, false, "drops"},
        {SOL_SOCKET, SO_TIMESTAMP, true, "reception time"},
    };
    const std::string errnoText = std::strerror(ENOPROTOOPT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        FakeInterfaces interfaces;
        interfaces.Refuse(c.level, c.name, ENOPROTOOPT);
        const int kernel = interfaces.Plug();
        canStatus status = canERR_PARAM;
        ::testing::internal::CaptureStderr();
        auto ch = SocketCanChannel::Open("can0", interfaces.Ops(), Clock::now(), status);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(said, HasSubstr(c.words));
        EXPECT_THAT(said, HasSubstr(errnoText));
        EXPECT_THAT(said, HasSubstr("socketcan:can0"));
        if (c.opens) {
            EXPECT_EQ(status, canOK);
            ASSERT_NE(ch, nullptr);
            EXPECT_THAT(ch->Warning(), HasSubstr(c.words));
            EXPECT_THAT(ch->Warning(), HasSubstr(errnoText));
            EXPECT_FALSE(PeerClosed(kernel));
        } else {
            EXPECT_EQ(status, canERR_NOT_SUPPORTED);
            EXPECT_EQ(ch, nullptr);
            EXPECT_THAT(said, HasSubstr("not opened"));
            EXPECT_TRUE(PeerClosed(kernel)) << "the refused socket is closed";
        }
        close(kernel);
    }
}

// The kernel reports twice what it grants: a buffer granted as asked reads
// back as 2 x 4 MiB and is no news.
TEST(SocketOptions, AReceiveBufferAsAskedIsNotWarnedOf) {
    FakeInterfaces interfaces;
    const int kernel = interfaces.Plug();
    canStatus status = canERR_PARAM;
    ::testing::internal::CaptureStderr();
    auto ch = SocketCanChannel::Open("can0", interfaces.Ops(), Clock::now(), status);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->Warning(), "");
    close(kernel);
}

TEST(SocketOptions, ASmallerReceiveBufferIsSaidOnceAndKeptForTheStatusLine) {
    FakeInterfaces interfaces;
    interfaces.CapReceiveBuffer(kDebianRmemMax);
    std::vector<int> kernels{interfaces.Plug()};
    auto b = std::make_unique<ChannelRegistry>(MakeSocketCanDevices(interfaces.Ops(), "/nonexistent"));
    ::testing::internal::CaptureStderr();
    const canHandle h = b->OpenDevice({"socketcan", "can0"}, 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_GE(h, 0);
    EXPECT_THAT(said, HasSubstr("socketcan:can0: receive buffer 212992 bytes of 4194304 asked"));
    EXPECT_THAT(said, HasSubstr("net.core.rmem_max"));
    const std::string warning = b->Health(h).warning;
    EXPECT_THAT(warning, HasSubstr("receive buffer 212992 bytes of 4194304 asked"));
    EXPECT_THAT(warning, HasSubstr("net.core.rmem_max"));

    // Reading, and reopening a lost interface whose socket is as small, say
    // nothing more.
    b->BusOn(h);
    CanFrameEntry e;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        SendFrame(kernels.back(), 0x100, static_cast<std::uint8_t>(i));
        ASSERT_EQ(b->ReadWait(h, e, 1000), canOK);
    }
    close(kernels.back());
    EXPECT_EQ(b->ReadWait(h, e, 50), canERR_NOMSG);
    kernels.push_back(interfaces.Plug());
    const auto t0 = Clock::now();
    while (!b->IsUp(h) && Clock::now() - t0 < 5s) b->ReadWait(h, e, 20);
    const std::string later = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(b->IsUp(h));
    EXPECT_EQ(later.find("receive buffer"), std::string::npos) << later;
    EXPECT_EQ(b->Health(h).warning, warning);

    // Given all it asks on the next reopen (rmem_max raised), it has no
    // warning any more.
    interfaces.CapReceiveBuffer(0);
    close(kernels.back());
    EXPECT_EQ(b->ReadWait(h, e, 50), canERR_NOMSG);
    kernels.push_back(interfaces.Plug());
    const auto t1 = Clock::now();
    while (!b->IsUp(h) && Clock::now() - t1 < 5s) b->ReadWait(h, e, 20);
    ASSERT_TRUE(b->IsUp(h));
    EXPECT_EQ(b->Health(h).warning, "");
    for (int k : kernels) close(k);
}

// Neither SO_RCVBUFFORCE nor SO_RCVBUF taken, or the size not readable:
// the channel opens on the buffer it has and says what it does not know.
TEST(SocketOptions, AReceiveBufferNotSetOrNotReadBackIsWarnedOf) {
    {
        FakeInterfaces interfaces;
        interfaces.Refuse(SOL_SOCKET, SO_RCVBUFFORCE, EPERM);
        interfaces.Refuse(SOL_SOCKET, SO_RCVBUF, ENOMEM);
        const int kernel = interfaces.Plug();
        canStatus status;
        ::testing::internal::CaptureStderr();
        auto ch = SocketCanChannel::Open("can0", interfaces.Ops(), Clock::now(), status);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(ch, nullptr);
        EXPECT_THAT(ch->Warning(), HasSubstr("receive buffer 106496 bytes of 4194304 asked"));
        EXPECT_THAT(ch->Warning(), HasSubstr(std::strerror(ENOMEM)));
        EXPECT_THAT(said, HasSubstr(ch->Warning()));
        close(kernel);
    }
    {
        FakeInterfaces interfaces;
        interfaces.RefuseReadBack(EBADF);
        const int kernel = interfaces.Plug();
        canStatus status;
        auto ch = SocketCanChannel::Open("can0", interfaces.Ops(), Clock::now(), status);
        ASSERT_NE(ch, nullptr);
        EXPECT_THAT(ch->Warning(), HasSubstr("receive buffer size unknown"));
        EXPECT_THAT(ch->Warning(), HasSubstr(std::strerror(EBADF)));
        close(kernel);
    }
}

// A reopened socket that is refused what an open requires leaves the
// channel down, trying again; the reason is said once, not every try.
TEST(SocketOptions, AReopenRefusedAnOptionStaysDownAndSaysSoOnce) {
    FakeInterfaces interfaces;
    std::vector<int> kernels{interfaces.Plug()};
    canStatus status;
    auto ch = SocketCanChannel::Open("can0", interfaces.Ops(), Clock::now(), status);
    ASSERT_NE(ch, nullptr);
    close(kernels.back());
    interfaces.Refuse(SOL_SOCKET, SO_RXQ_OVFL, ENOPROTOOPT);
    for (int i = 0; i < 6; ++i) kernels.push_back(interfaces.Plug());  // each try takes one
    ReceivedFrame e;
    const int attemptsBefore = interfaces.attempts();
    ::testing::internal::CaptureStderr();
    const auto tries = Clock::now();
    while (interfaces.attempts() - attemptsBefore < 3 && Clock::now() - tries < 5s) ch->Read(e, 100);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ch->IsUp());
    const std::size_t first = said.find("not opened");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("not opened", first + 1), std::string::npos) << said;
    EXPECT_THAT(said, HasSubstr("drops"));

    interfaces.Refuse(SOL_SOCKET, SO_RXQ_OVFL, 0);
    kernels.push_back(interfaces.Plug());
    const auto t0 = Clock::now();
    while (!ch->IsUp() && Clock::now() - t0 < 5s) ch->Read(e, 20);
    EXPECT_TRUE(ch->IsUp());
    ch.reset();
    for (std::size_t i = 1; i < kernels.size(); ++i) close(kernels[i]);
}

}  // namespace

namespace {

// CAN_RAW_FD_FRAMES is asked only of an FD interface, and there it is
// required: refused, FD frames would vanish uncounted.
TEST(SocketOptions, FdFramesAreAskedOnAnFdInterfaceAndRequiredThere) {
    struct Case {
        int mtu;
        bool refused;
        bool opens;
        bool fd;
    };
    const Case cases[] = {
        {CANFD_MTU, false, true, true},
        {CANFD_MTU, true, false, false},
        {CAN_MTU, true, true, false},  // not asked, so not missed
        {-1, false, true, false},      // the MTU unknown: classic, and said
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mtu << (c.refused ? " refused" : ""));
        FakeInterfaces interfaces;
        interfaces.SetMtu(c.mtu);
        if (c.refused) interfaces.Refuse(SOL_CAN_RAW, CAN_RAW_FD_FRAMES, ENOPROTOOPT);
        const int kernel = interfaces.Plug();
        canStatus status = canERR_PARAM;
        ::testing::internal::CaptureStderr();
        auto ch = SocketCanChannel::Open("can0", interfaces.Ops(), Clock::now(), status);
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (!c.opens) {
            EXPECT_EQ(status, canERR_NOT_SUPPORTED);
            EXPECT_EQ(ch, nullptr);
            EXPECT_THAT(said, HasSubstr("FD frames would not arrive (CAN_RAW_FD_FRAMES"));
        } else {
            ASSERT_NE(ch, nullptr);
            EXPECT_EQ(ch->CarriesFd(), c.fd);
            if (c.mtu < 0) EXPECT_THAT(ch->Warning(), HasSubstr("MTU unknown"));
            else EXPECT_EQ(ch->Warning(), "");
        }
        close(kernel);
    }
}

}  // namespace
