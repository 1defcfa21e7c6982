/*
 * Drives the virtual bus backend through the same can... calls a program would use, against a real
 * other end on the fixture's port: Qt's canbusutil, the frame player, or a small server inside the
 * test. Listener compares what canbusutil printed, while ServerOfTheTest hands over raw lines and
 * so decides when a connection drops. Who takes the port first matters: an end that is to serve
 * the bus is set up before OpenOnBus, one that is to join it comes after. The tests with
 * canbusutil repeat a frame until it is heard, and only then compare. Refused frames and bad pins
 * come from tables, one test per row.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/can/virtual_bus_fixture.h"

namespace {

using namespace std::chrono_literals;

// An empty path counts as a missing tool, so that the tests that need it are skipped and do not
// fail at the start of the child.
bool Executable(const char* path) { return path[0] != '\0' && access(path, X_OK) == 0; }

// Makes one real TCP connection and drops it at once, so the server sees a client come and go
// without joining a bus. It does not wait or retry: callers poll it.
bool PortAcceptsConnections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// canbusutil -l, Qt's own listener, line-buffered so that the test sees
// each frame as it arrives. Its lines look like
//      264   [8]  00 00 00 1E 78 00 00 00
//   18FEF100   [2]  01 02
//      123   [5]  Remote Request
class Listener {
public:
    // `fd`: with CAN FD (-f), whose frames it shows as "123  [12]  ...".
    bool Start(const std::string& url, const std::string& dir, const std::string& name, bool fd = false) {
        out_ = dir + "/" + name + ".out";
        std::vector<std::string> args = {STDBUF_PATH, "-oL", CANBUSUTIL_PATH, "-l", "virtualcan", url};
        // Index 4 is just behind "-l" and before the plugin name: stdbuf, -oL, canbusutil and -l
        // are entries 0 to 3. A change to the list above moves this place.
        if (fd) args.insert(args.begin() + 4, "-f");
        return child_.Start(args, out_, dir + "/" + name + ".err");
    }
    // Reads the whole output file anew on each call, so a caller can poll it while canbusutil
    // still writes. Leading spaces are cut because the padding depends on the width of the id;
    // blank lines are left out.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(out_));
        for (std::string line; std::getline(in, line);) {
            const std::size_t first = line.find_first_not_of(' ');
            if (first != std::string::npos) lines.push_back(line.substr(first));
        }
        return lines;
    }
    // The whole line has to match, the inner spacing too, so a line that is only partly in the
    // file does not count as heard.
    bool Heard(const std::string& line) const {
        for (const std::string& l : Lines())
            if (l == line) return true;
        return false;
    }
    Child& process() { return child_; }

private:
    Child child_;
    std::string out_;
};

class VirtualBusBackend : public VirtualBusTest {};

// A server of the virtual bus played by the test: it takes one client at a
// time, hears its "connect:can0" and hands it frame lines.
class ServerOfTheTest {
public:
    // A constructor cannot use ASSERT, so the outcome is left in `listening` for the test to
    // check. SO_REUSEADDR lets the port be bound although connections of an earlier server may
    // still linger in TIME_WAIT.
    explicit ServerOfTheTest(int port) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        listening = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0;
    }
    ~ServerOfTheTest() {
        Hangup();
        close(listener_);
    }
    // The next client, once it has joined can0.
    bool Accept() {
        // Both polls are bounded at 5 s, so a backend that does not connect or join makes this
        // return false and does not hang the test.
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        client_ = accept(listener_, nullptr, nullptr);
        std::string joined;
        char c = 0;
        // One byte at a time, so nothing behind the newline is taken from the stream. The line is
        // 13 bytes long; the limit of 32 ends the loop when something else arrives.
        while (joined != "connect:can0\n" && joined.size() < 32) {
            pollfd q{client_, POLLIN, 0};
            if (poll(&q, 1, 5000) != 1 || read(client_, &c, 1) != 1) return false;
            joined += c;
        }
        return joined == "connect:can0\n";
    }
    // An ASSERT in a helper leaves only the helper: the test is marked failed but runs on.
    // MSG_NOSIGNAL turns a client that has gone into such a failure, where SIGPIPE would end the
    // whole test program.
    void Send(const std::string& lines) {
        ASSERT_EQ(send(client_, lines.data(), lines.size(), MSG_NOSIGNAL), static_cast<ssize_t>(lines.size()));
    }
    // Can be called twice, as the destructor does after a test that hung up itself. It comes
    // before a second Accept, which overwrites client_. The listener stays open, so the backend
    // can connect again.
    void Hangup() {
        if (client_ >= 0) close(client_);
        client_ = -1;
    }
    bool listening = false;

private:
    int listener_ = -1;
    int client_ = -1;
};

// CPU time of the calling thread alone: both readings of a difference have to be taken on the
// thread that is measured. A thread that sleeps in a wait adds next to nothing.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST_F(VirtualBusBackend, OpensThePinnedVirtualBusOnceAndDescribesIt) {
    const canHandle h = canOpenChannel(0, canOPEN_EXCLUSIVE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(VirtualBusCanBackend().Describe(h), "virtualcan " + url);
    // h + 1 and -1 stand for handles that were not given out: the text calls answer them with an
    // empty string, the can... calls below with canERR_INVHANDLE.
    EXPECT_EQ(VirtualBusCanBackend().Describe(h + 1), "");
    EXPECT_EQ(VirtualBusCanBackend().Describe(-1), "");
    EXPECT_EQ(VirtualBusCanBackend().BusName(h), "can0");
    EXPECT_EQ(VirtualBusCanBackend().BusName(h + 1), "");
    EXPECT_LT(canOpenChannel(0, canOPEN_EXCLUSIVE), 0) << "already open for exclusive use in this process";
    EXPECT_LT(canOpenChannel(0, 0), 0) << "and so not to be shared either";

    // The virtual bus has no bit rate: a status, and the channel goes on.
    EXPECT_EQ(canSetBusParams(h, canBITRATE_500K, 0, 0, 0, 0, 0), canERR_NOT_SUPPORTED);
    // A rate that is no rate is told apart from one the bus cannot set: -99 gives canERR_PARAM
    // although canBITRATE_500K is not supported either.
    EXPECT_EQ(canSetBusParams(h, -99, 0, 0, 0, 0, 0), canERR_PARAM);
    EXPECT_EQ(canSetBusParams(h + 1, canBITRATE_500K, 0, 0, 0, 0, 0), canERR_INVHANDLE);
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(canWrite(h, 0x1A3, data, 8, 0), canERR_NOTINITIALIZED) << "not on bus yet";
    EXPECT_EQ(canBusOn(h), canOK);
    EXPECT_EQ(canBusOn(h + 1), canERR_INVHANDLE);
    EXPECT_EQ(canWrite(h, 0x1A3, data, 8, 0), canOK);

    CanFrameEntry e;
    // The frame written just above went out on this same handle, so this also shows that a channel
    // does not read back its own frames.
    EXPECT_EQ(canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 100), canERR_NOMSG) << "nobody sends";
    EXPECT_EQ(canReadWait(h + 1, &e.id, e.data, &e.dlc, &e.flags, &e.time, 10), canERR_INVHANDLE);
    EXPECT_TRUE(VirtualBusCanBackend().IsUp(h));
}

// One row of the table below: a frame and the status canWrite must give for it. Rows that expect
// canOK mark the near side of a limit, so that a check that refuses too much fails as well.
struct UnsendableFrame {
    const char* name;
    std::int32_t id;
    std::uint32_t dlc;
    std::uint32_t flags;
    canStatus status;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const UnsendableFrame& c, std::ostream* os) { *os << c.name; }

class VirtualBusBackendWrite : public VirtualBusTest, public ::testing::WithParamInterface<UnsendableFrame> {};

TEST_P(VirtualBusBackendWrite, RefusesFramesThatCannotGoOnTheBus) {
    // The channel has to be on bus first, or each row would get canERR_NOTINITIALIZED whatever its
    // frame is.
    const canHandle h = OpenOnBus();
    // Eight bytes, while the NineBytes row passes a length of 9: that frame has to be refused by
    // its length before its data are read.
    const std::uint8_t data[8] = {};
    EXPECT_EQ(canWrite(h, GetParam().id, data, GetParam().dlc, GetParam().flags), GetParam().status);
}

// The id limits are 11 bits (0x7FF) and 29 bits (0x1FFFFFFF): 0x800 and 0x20000000 are the first
// values beyond them. The names become parts of test names, so they must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Frames, VirtualBusBackendWrite,
    ::testing::Values(UnsendableFrame{"NineBytes", 0x100, 9, 0, canERR_PARAM},
                      UnsendableFrame{"StandardIdAbove7FF", 0x800, 8, 0, canERR_PARAM},
                      UnsendableFrame{"ExtendedIdAbove29Bits", 0x20000000, 8, canMSG_EXT, canERR_PARAM},
                      UnsendableFrame{"NegativeId", -1, 8, 0, canERR_PARAM},
                      UnsendableFrame{"ErrorFrame", 0x100, 8, canMSG_ERROR_FRAME, canERR_NOT_SUPPORTED},
                      UnsendableFrame{"LargestExtendedIdIsFine", 0x1FFFFFFF, 8, canMSG_EXT, canOK},
                      UnsendableFrame{"RemoteIsFine", 0x123, 4, canMSG_RTR, canOK}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadPin {
    const char* name;
    const char* device;  // %d: the test's port
    const char* why;     // part of the reason the backend gives (%d: the port)
};

void PrintTo(const BadPin& c, std::ostream* os) { *os << c.name; }

class VirtualBusBackendPin : public VirtualBusTest, public ::testing::WithParamInterface<BadPin> {};

TEST_P(VirtualBusBackendPin, ChannelZeroFailsWhenThePinnedDeviceCannotBeOpened) {
    char text[160];
    // `device` serves as the format. A row without %d leaves the port argument unused, which
    // printf allows.
    std::snprintf(text, sizeof text, GetParam().device, port);
    // Replaces the device the fixture pinned. It has to come before canOpenChannel, which opens
    // channel 0 by this variable.
    setenv(kCanDeviceVariable, text, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(canOpenChannel(0, canOPEN_EXCLUSIVE), 0) << text;
    // The bound of the open is about two seconds; this only guards against a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    char why[160];
    std::snprintf(why, sizeof why, GetParam().why, port);
    const std::string said = VirtualBusCanBackend().OpenFailureText();
    // Only a part of the reason is compared, because its end may be the system's own wording of
    // the error.
    EXPECT_NE(said.find(why), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Pins, VirtualBusBackendPin,
    ::testing::Values(BadPin{"UnknownPlugin", "nosuchplugin:can0", ""}, BadPin{"NotPluginColonInterface", "virtualcan", ""},
                      BadPin{"NoSuchVirtualChannel", "virtualcan:tcp://127.0.0.1:%d/can7", "Invalid interface"},
                      BadPin{"VirtualBusOverUdp", "virtualcan:udp://127.0.0.1:%d/can0", "runs over TCP only"},
                      // Nothing listens on 127.0.0.2: the device never comes up.
                      BadPin{"NeverComesUp", "virtualcan:tcp://127.0.0.2:%d/can0", "cannot reach 127.0.0.2:%d: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualBusBackend, ListsNoAdaptersAndSoGivesNoNumberedChannel) {
    // Without a pin, channel 0 means the first adapter of the list, and that list is empty here.
    unsetenv(kCanDeviceVariable);
    EXPECT_TRUE(VirtualBusCanBackend().Adapters().empty()) << "a virtual bus is reached by naming it";
    EXPECT_EQ(canOpenChannel(0, canOPEN_EXCLUSIVE), canERR_NOTFOUND);
}

TEST_F(VirtualBusBackend, CanbusutilHearsWhatWeWriteWhileAnotherThreadReads) {
    if (!Executable(CANBUSUTIL_PATH) || !Executable(STDBUF_PATH)) GTEST_SKIP() << "canbusutil or stdbuf missing";
    const canHandle h = OpenOnBus();
    Listener listener;
    ASSERT_TRUE(listener.Start(url, dir, "canbusutil"));

    std::atomic<int> reads{0};
    // A jthread asks its thread to stop and joins it when it goes out of scope, so an ASSERT that
    // leaves the test early still ends the reader. The reader looks at the request between calls,
    // so it ends within about the 100 ms of one wait.
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            CanFrameEntry e;
            canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 100);
            reads.fetch_add(1);
        }
    });
    // Until canbusutil has connected, what we write reaches nobody.
    const std::uint8_t marker[1] = {0x55};
    EXPECT_TRUE(WaitFor(
        [&] {
            // Sent again on each poll, so an unknown number of markers may be heard. They are
            // taken out of the list before it is compared, and no frame under test uses this id
            // with this data.
            canWrite(h, 0x7FF, marker, 1, 0);
            return listener.Heard("7FF   [1]  55");
        },
        10s));

    const std::uint8_t steering[8] = {0, 0, 0, 0x1E, 0x78, 0, 0, 0};
    const std::uint8_t two[2] = {1, 2};
    ASSERT_EQ(canWrite(h, 0x264, steering, 8, 0), canOK);
    ASSERT_EQ(canWrite(h, 0x18FEF100, two, 2, canMSG_EXT), canOK);
    // The id would fit in 11 bits, so only the extended flag tells it from a standard 0x123.
    // canbusutil shows the difference by printing eight digits, 00000123.
    ASSERT_EQ(canWrite(h, 0x123, nullptr, 0, canMSG_EXT), canOK);
    ASSERT_EQ(canWrite(h, 0x3B6, nullptr, 0, 0), canOK);
    ASSERT_EQ(canWrite(h, 0x124, steering, 5, canMSG_RTR), canOK) << "the data of a remote frame are not sent";
    const std::vector<std::string> expected = {"264   [8]  00 00 00 1E 78 00 00 00", "18FEF100   [2]  01 02",
                                               "00000123   [0]", "3B6   [0]", "124   [5]  Remote Request"};
    // The bus keeps the order, so once the last frame is heard the earlier ones have been as well.
    // The comparison of the whole list then finds a frame that is missing, doubled or out of
    // place.
    EXPECT_TRUE(WaitFor([&] { return listener.Heard(expected.back()); }, 5s));
    std::vector<std::string> heard = listener.Lines();
    heard.erase(std::remove(heard.begin(), heard.end(), "7FF   [1]  55"), heard.end());
    EXPECT_EQ(heard, expected);

    reader.request_stop();
    reader.join();
    // Calls that ended without a frame count too: this shows that canReadWait kept returning in
    // the reader while this thread wrote.
    EXPECT_GT(reads.load(), 0);
}

// Qt's own listener takes our FD lines as FD frames, an 8-byte one too
// (it shows an FD frame's length in two digits).
TEST_F(VirtualBusBackend, CanbusutilHearsOurFdFramesAsFdFrames) {
    if (!Executable(CANBUSUTIL_PATH) || !Executable(STDBUF_PATH)) GTEST_SKIP() << "canbusutil or stdbuf missing";
    const canHandle h = OpenOnBus();
    Listener listener;
    ASSERT_TRUE(listener.Start(url, dir, "canbusutil", true));
    const std::uint8_t marker[1] = {0x55};
    EXPECT_TRUE(WaitFor(
        [&] {
            canWrite(h, 0x7FF, marker, 1, 0);
            return listener.Heard("7FF   [1]  55");
        },
        10s));
    std::uint8_t data[64];
    // Each byte holds its own index, so a byte that is shifted or dropped shows in the printed
    // line.
    for (int i = 0; i < 64; ++i) data[i] = static_cast<std::uint8_t>(i);
    // Three FD cases: the largest length with a faster data phase, a length that a classic frame
    // could have too, and 12 bytes, the first FD length above 8, with the error state flag. The
    // expected lines show length and data, not BRS or ESI.
    ASSERT_EQ(canWrite(h, 0x18FEF100, data, 64, canMSG_EXT | canFDMSG_FDF | canFDMSG_BRS), canOK);
    ASSERT_EQ(canWrite(h, 0x264, data, 8, canFDMSG_FDF), canOK);
    ASSERT_EQ(canWrite(h, 0x123, data, 12, canFDMSG_FDF | canFDMSG_ESI), canOK);
    std::string all64 = "18FEF100  [64] ";
    for (int i = 0; i < 64; ++i) {
        char byte[4];
        // Each byte adds a space and two digits, " 3F" for the last one, which with the closing
        // zero fills the four chars. The space at the end of all64 and the first of these make the
        // two spaces behind the length.
        std::snprintf(byte, sizeof byte, " %02X", i);
        all64 += byte;
    }
    const std::vector<std::string> expected = {all64, "264  [08]  00 01 02 03 04 05 06 07",
                                               "123  [12]  00 01 02 03 04 05 06 07 08 09 0A 0B"};
    EXPECT_TRUE(WaitFor([&] { return listener.Heard(expected.back()); }, 5s));
    std::vector<std::string> heard = listener.Lines();
    heard.erase(std::remove(heard.begin(), heard.end(), "7FF   [1]  55"), heard.end());
    EXPECT_EQ(heard, expected);
}

TEST_F(VirtualBusBackend, ReopensByItselfWhenTheBusComesBack) {
    if (!Executable(CANBUSUTIL_PATH) || !Executable(STDBUF_PATH)) GTEST_SKIP() << "canbusutil or stdbuf missing";
    // Another process serves the bus, as the first one to connect does.
    Listener owner;
    ASSERT_TRUE(owner.Start(url, dir, "owner"));
    // canbusutil has to be serving before OpenOnBus; otherwise this process could take the port
    // itself, and killing the listener would not break the connection.
    ASSERT_TRUE(WaitFor([&] { return PortAcceptsConnections(port); }, 10s));
    const canHandle h = OpenOnBus();
    const std::uint8_t data[1] = {1};
    // A frame the owner has printed proves that the channel is connected to it, so what fails
    // after the kill fails because of the kill.
    ASSERT_TRUE(WaitFor(
        [&] {
            canWrite(h, 0x100, data, 1, 0);
            return owner.Heard("100   [1]  01");
        },
        10s));

    // SIGKILL gives the owner no chance to close down in order: its sockets are closed by the
    // kernel. The wait below makes sure it is gone before the writes are judged.
    owner.process().Signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(owner.process().Wait(5s, status));
    // Gone: writes fail with a status, reads deliver nothing, nothing hangs.
    EXPECT_TRUE(WaitFor([&] { return canWrite(h, 0x100, data, 1, 0) == canERR_NOCHANNELS; }, 5s));
    CanFrameEntry e;
    EXPECT_EQ(canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 100), canERR_NOMSG);

    // Back: the channel comes up again with no call of ours (here by
    // serving the port itself, as Qt's virtual bus does), and a new sender
    // on the bus reaches the reader.
    EXPECT_TRUE(WaitFor([&] { return VirtualBusCanBackend().IsUp(h); }, 5s));
    EXPECT_EQ(canWrite(h, 0x100, data, 1, 0), canOK);
    Child sender;
    // Started only now that the channel is up again, so the sender finds a bus to join and its
    // frames have a reader.
    ASSERT_TRUE(sender.Start({CAN_FRAME_PLAYER_PATH, "synth", "--device", device, "--seconds", "0.5"},
                             Path("synth.out"), Path("synth.err")));
    const std::vector<CanFrameEntry> frames = ReadFrames(h, 50, 5s);
    EXPECT_EQ(frames.size(), 50u) << ReadFile(Path("synth.err"));
    ASSERT_TRUE(sender.Wait(10s, status));
    EXPECT_EQ(status, 0);
}

// The reader takes the frames off the connection itself: one call of
// canReadWait that waits through the loss of the connection and its
// reopening gets the first frame after it, and does not spin meanwhile.
TEST_F(VirtualBusBackend, AReaderWaitsThroughAReconnectWithoutSpinning) {
    // Has to hold the port before OpenOnBus, so that the channel connects to this server and the
    // test can cut the connection when it wants.
    ServerOfTheTest server(port);
    ASSERT_TRUE(server.listening);
    const canHandle h = OpenOnBus();
    ASSERT_TRUE(server.Accept());
    server.Send("1##01\n");
    CanFrameEntry e;
    ASSERT_EQ(canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 2000), canOK);
    EXPECT_EQ(e.id, 1);

    // Starts as a status other than canOK, so the check at the end can pass only by what
    // canReadWait returned.
    std::atomic<int> status{canERR_TIMEOUT};
    double cpuMs = 0;
    CanFrameEntry got;
    // The CPU clock is read inside the thread because it counts the calling thread only. cpuMs and
    // got are plain variables: the test reads them after join, which makes the reader's writes
    // visible.
    std::thread reader([&] {
        const double before = ThreadCpuMs();
        status = canReadWait(h, &got.id, got.data, &got.dlc, &got.flags, &got.time, 8000);
        cpuMs = ThreadCpuMs() - before;
    });
    // Gives the reader time to be inside canReadWait before the connection goes. Its 8 s limit
    // covers both pauses and the up to 5 s the server waits for the client to come back.
    std::this_thread::sleep_for(200ms);
    server.Hangup();
    ASSERT_TRUE(server.Accept()) << "the channel is reopened";
    std::this_thread::sleep_for(300ms);
    // Ids on the wire are decimal and data are hex: 291 is 0x123, X marks an extended id, and 0A0B
    // is two bytes.
    server.Send("291#X#0A0B\n");
    reader.join();
    ASSERT_EQ(status, canOK);
    EXPECT_EQ(got.id, 291);
    EXPECT_EQ(got.flags, canMSG_EXT);
    ASSERT_EQ(got.dlc, 2u);
    EXPECT_EQ(got.data[1], 0x0B);
    // A reader that spun through the two pauses alone, 200 and 300 ms, would use up to 500 ms of
    // CPU; one that sleeps stays far below the limit even on a slow machine.
    EXPECT_LT(cpuMs, 150.0) << "ms of CPU over a wait of more than half a second";
}

// Readers of one handle take turns: every frame reaches exactly one of them.
TEST_F(VirtualBusBackend, TwoReadersOfOneHandleShareTheFramesWithoutLossOrRepeat) {
    ServerOfTheTest server(port);
    ASSERT_TRUE(server.listening);
    const canHandle h = OpenOnBus();
    ASSERT_TRUE(server.Accept());
    constexpr int kFrames = 3000;
    std::vector<int> seen[2];
    std::atomic<int> total{0};
    // Both threads run this, each with its own vector, so only `total` is shared. The 50 ms wait
    // bounds how long a reader takes to notice that the count is reached when no more frames come.
    auto read = [&](std::vector<int>& into) {
        while (total.load() < kFrames) {
            CanFrameEntry e;
            if (canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 50) != canOK) continue;
            // The frame's number, low byte first: 300 is sent as 2C01 and comes back as 0x2C | 1
            // << 8 = 300.
            into.push_back(e.data[0] | e.data[1] << 8);
            ++total;
        }
    };
    std::thread first(read, std::ref(seen[0])), second(read, std::ref(seen[1]));
    for (int n = 0; n < kFrames; n += 100) {
        std::string lines;
        for (int k = n; k < n + 100; ++k) {
            char line[32];
            std::snprintf(line, sizeof line, "5##%02X%02X\n", k & 0xFF, k >> 8);
            lines += line;
        }
        server.Send(lines);
        std::this_thread::sleep_for(1ms);
    }
    const bool done = WaitFor([&] { return total.load() >= kFrames; }, 10s);
    // Comes after `done` is taken, so it cannot hide a shortfall. Without it the readers would
    // loop for good when frames are missing, and join would not return.
    total = kFrames;  // ends the readers either way
    first.join();
    second.join();
    ASSERT_TRUE(done) << seen[0].size() + seen[1].size() << " frames came";
    std::set<int> all(seen[0].begin(), seen[0].end());
    all.insert(seen[1].begin(), seen[1].end());
    // The two counts together prove the claim: a lost frame makes the set smaller than 3000, and a
    // frame read twice makes the sum of both vectors larger than the set.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(seen[0].size() + seen[1].size(), static_cast<std::size_t>(kFrames));
    // The readers may divide the frames in whatever way, but each must see its own share in the
    // order sent.
    EXPECT_TRUE(std::is_sorted(seen[0].begin(), seen[0].end()));
    EXPECT_TRUE(std::is_sorted(seen[1].begin(), seen[1].end()));
}

TEST_F(VirtualBusBackend, FullReceiveQueueKeepsTheNewestFramesAndFlagsTheGap) {
    const canHandle h = OpenOnBus();
    // Must be larger than the capacity of the receive queue, or nothing would be dropped and there
    // would be no gap to check.
    constexpr std::uint32_t kFrames = 20000;
    {
        // The block closes the file, and so writes out its last lines, before the player opens it.
        std::ofstream log(Path("numbered.log"));
        for (std::uint32_t n = 0; n < kFrames; ++n) {
            char line[64];
            // One frame per millisecond, its number in the data, low byte first: frame 12345 has
            // the time 12.345000 and the data 39300000.
            std::snprintf(line, sizeof line, "(%u.%06u) can0 100#%02X%02X%02X%02X\n", n / 1000, (n % 1000) * 1000,
                          n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF, n >> 24);
            log << line;
        }
    }
    Child player;
    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "play", Path("numbered.log"), "--device", device, "--fast"},
                             Path("play.out"), Path("play.err")));
    int status = -1;
    ASSERT_TRUE(player.Wait(30s, status));
    ASSERT_EQ(status, 0) << ReadFile(Path("play.err"));
    // Nobody read while the frames came in.
    ASSERT_TRUE(WaitFor([&] { return VirtualBusCanBackend().Counters(h).received == kFrames; }, 10s))
        << VirtualBusCanBackend().Counters(h).received;
    const std::size_t capacity = ReceiveQueue::kDefaultCapacity;
    // `received` counts the dropped frames as well, so all 20000 are in it and what does not fit
    // the queue is in `lost`.
    EXPECT_EQ(VirtualBusCanBackend().Counters(h).lost, kFrames - capacity);

    const std::vector<CanFrameEntry> frames = ReadFrames(h, kFrames, 300ms);
    ASSERT_EQ(frames.size(), capacity);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrameEntry& f = frames[i];
        // The top byte is widened to unsigned first: a plain uint8_t is promoted to int, where a
        // shift by 24 could reach the sign bit.
        const std::uint32_t n = f.data[0] | (f.data[1] << 8) | (f.data[2] << 16) | (std::uint32_t{f.data[3]} << 24);
        // The oldest frames went, so the first one left has the number kFrames - capacity and the
        // rest follow without a hole.
        ASSERT_EQ(n, kFrames - capacity + i);
        // The whole loss is one gap in front of the oldest frame kept, so only that frame carries
        // the flag.
        ASSERT_EQ((f.flags & canMSGERR_SW_OVERRUN) != 0, i == 0) << "frame " << n;
    }
}

}  // namespace
