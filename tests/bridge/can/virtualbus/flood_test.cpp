// The virtual bus under a full-rate stream (can-frame-player play --fast
// --loop): what the player says it sent is what reached the bus, queues stay
// bounded for slow and silent clients, and every end is prompt and quiet.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string_view>
#include <thread>

#include "support/can/virtual_bus_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long SelfRssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// "<what> N frames" in `text`, or -1.
long long CountIn(const std::string& text, const std::string& what) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(what + " ([0-9]+) frames"))) return -1;
    return std::stoll(m[1]);
}

// The lines of a log another process is writing, counted as it grows:
// those of frame `marker` ("7FF#") apart from the others.
class GrowingLog {
public:
    explicit GrowingLog(std::string path, std::string marker) : path_(std::move(path)), marker_(" " + marker) {}
    void Update() {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        char buffer[1 << 16];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            const std::size_t n = static_cast<std::size_t>(in.gcount());
            offset_ += n;
            partial_.append(buffer, n);
            std::size_t start = 0;
            for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
                ++(std::string_view(partial_).substr(start, end - start).find(marker_) != std::string_view::npos
                       ? markers
                       : others);
            partial_.erase(0, start);
        }
    }
    long long markers = 0, others = 0;

private:
    std::string path_, marker_, partial_;
    std::size_t offset_ = 0;
};

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

class Flood : public VirtualBusTest {
protected:
    void SetUp() override {
        VirtualBusTest::SetUp();
        log = WriteLog("flood.log", "0102030405060708");
    }
    // 500 frames of 0x100.., each with `data` (hex).
    std::string WriteLog(const std::string& name, const std::string& data) const {
        const std::string path = Path(name);
        std::ofstream out(path);
        for (int i = 0; i < 500; ++i) out << "(1." << 100000 + i << ") can0 " << std::hex << (0x100 + i) << std::dec
                                          << "#" << data << "\n";
        return path;
    }
    // A player that floods the bus until stopped.
    bool StartFlood(Child& player, const std::string& name) {
        return player.Start({CAN_FRAME_PLAYER_PATH, "play", log, "--device", device, "--fast", "--loop"},
                            Path(name + ".out"), Path(name + ".err"));
    }
    bool StartCapture(Child& capture, const std::string& name, const std::string& out = "/dev/null") {
        if (!capture.Start({CAN_FRAME_PLAYER_PATH, "capture", "--device", device, "--out", out}, Path(name + ".out"),
                           Path(name + ".err")))
            return false;
        return WaitFor([&] { return ReadFile(Path(name + ".err")).find("capturing") != std::string::npos; }, 5s);
    }
    // SIGTERM, then how long the child took to end; its exit code in `status`.
    // A plain TCP client of the bus, joined to can0 when `join` (a client
    // sends on any bus without joining it); -1 when it cannot connect.
    // `receiveBuffer`: its kernel buffer in bytes, 0 = the default.
    int ConnectRaw(bool join, int receiveBuffer = 0) const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            (join && write(fd, "connect:can0\n", 13) != 13)) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static Clock::duration End(Child& child, int& status) {
        const Clock::time_point t0 = Clock::now();
        child.Signal(SIGTERM);
        if (!child.Wait(5s, status)) status = -1;
        return Clock::now() - t0;
    }
    std::string log;
};

// Frames without data are the shortest lines on the bus: many more of
// them come in one read of the socket than the capture's queue holds.
TEST_F(Flood, FastPlayIntoACaptureSendsExactlyWhatIsCaptured) {
    const canHandle h = OpenOnBus();  // this process serves the bus, as Velmar does when it starts first
    for (const char* data : {"0102030405060708", ""}) {
        SCOPED_TRACE(std::string("frames of ") + std::to_string(std::strlen(data) / 2) + " bytes");
        const std::string name = std::to_string(std::strlen(data));
        const std::string played = WriteLog("flood" + name + ".log", data);
        Child capture;
        ASSERT_TRUE(StartCapture(capture, "capture" + name, Path("captured" + name + ".log")));
        Child player;
        ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "play", played, "--device", device, "--fast", "--loop",
                                  "--seconds", "2"},
                                 Path("player" + name + ".out"), Path("player" + name + ".err")));
        int status = -1;
        ASSERT_TRUE(player.Wait(20s, status));
        EXPECT_EQ(status, 0) << ReadFile(Path("player" + name + ".err"));
        const std::string playerOut = ReadFile(Path("player" + name + ".out"));
        const long long sent = CountIn(playerOut, "sent");
        EXPECT_GT(sent, 100000) << "a flood, not a trickle";
        // The capture may still be working through what the bus holds for it
        // (a slow machine, a sanitizer build): it is ended once its log holds
        // as many of the player's frames as were sent. Frames 0x7FF of this
        // process meanwhile push the capture's last lines out to the file.
        GrowingLog captured(Path("captured" + name + ".log"), "7FF#");
        for (const Clock::time_point give_up = Clock::now() + 60s;
             captured.others < sent && Clock::now() < give_up; captured.Update()) {
            const std::uint8_t none[8] = {};
            ASSERT_EQ(canWrite(h, 0x7FF, none, 0, 0), canOK);
            std::this_thread::sleep_for(20ms);
        }
        End(capture, status);
        EXPECT_EQ(status, 0);
        captured.Update();
        const std::string captureOut = ReadFile(Path("capture" + name + ".out"));
        EXPECT_EQ(captured.others, sent) << playerOut << ReadFile(Path("player" + name + ".err")) << captureOut
                                         << ReadFile(Path("capture" + name + ".err"));
        EXPECT_EQ(CountIn(captureOut, "captured"), captured.others + captured.markers) << captureOut;
        EXPECT_EQ(captureOut.find("lost"), std::string::npos) << captureOut;
    }
}

// A sender that leaves while a slow reader holds the bus back: what the
// server still holds of it is forwarded at the reader's pace, not dumped
// into the reader's queue at once (which dropped the oldest lines).
TEST_F(Flood, ASenderThatLeavesWhileASlowReaderHoldsTheBusBackLosesNothing) {
    const canHandle h = OpenOnBus();
    const int reader = ConnectRaw(true, 4096);  // frames wait in the server, not here
    ASSERT_GE(reader, 0);
    // The reader is on the bus once a frame of this process reaches it.
    const std::uint8_t data[8] = {};
    char buffer[2048];
    const bool joined = WaitFor(
        [&] {
            canWrite(h, 0x7FF, data, 8, 0);
            return recv(reader, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
        },
        5s, 50ms);
    ASSERT_TRUE(joined);
    ASSERT_TRUE(WaitFor([&] { return recv(reader, buffer, sizeof buffer, MSG_DONTWAIT) <= 0; }, 5s, 200ms));

    constexpr std::size_t kLines = 60000;
    std::thread sender([this] {
        // Not on can0: it reads nothing, so its close ends the stream with
        // all it wrote (unread data would reset the connection instead).
        const int fd = ConnectRaw(false);
        if (fd < 0) return;
        std::string text;
        for (std::size_t i = 0; i < kLines; ++i) text += "can0:256##0102030405060708\n";
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = write(fd, text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        close(fd);  // at once: most of it still waits in the server
    });
    // Slow but never away for long: 2 kB every 2 ms. Only the sender's
    // lines count (a late 0x7FF may still come).
    std::size_t lines = 0;
    std::string pending;
    for (auto last = Clock::now(); lines < kLines && Clock::now() - last < 3s;) {
        const ssize_t n = recv(reader, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                lines += pending.compare(start, 4, "256#") == 0;
            pending.erase(0, start);
            last = Clock::now();
        }
        std::this_thread::sleep_for(2ms);
    }
    sender.join();
    close(reader);
    EXPECT_EQ(lines, kLines);
}

// A player that ends while a slow reader holds it back: what still waits
// in its socket reaches the reader, and "sent N" counts what did. The
// player is on can0, so the frames that come on can0 meanwhile come to its
// socket too: one that closed (or shut its reading side) then, with frames
// coming in, was reset, and the frames still in its send queue were lost.
TEST_F(Flood, APlayerThatEndsWhileASlowReaderHoldsItBackDeliversWhatItSaysItSent) {
    const canHandle h = OpenOnBus();
    const int reader = ConnectRaw(true, 4096);
    ASSERT_GE(reader, 0);
    const std::uint8_t data[8] = {};
    char buffer[2048];
    ASSERT_TRUE(WaitFor(
        [&] {
            canWrite(h, 0x7FF, data, 8, 0);
            return recv(reader, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
        },
        5s, 50ms));
    ASSERT_TRUE(WaitFor([&] { return recv(reader, buffer, sizeof buffer, MSG_DONTWAIT) <= 0; }, 5s, 200ms));

    Child player;
    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "play", log, "--device", device, "--fast", "--loop", "--seconds",
                              "1"},
                             Path("player.out"), Path("player.err")));
    // 1 kB every 2 ms: slow, never away for long. Once the player has
    // ended, frames of this process come on can0 every 20 ms; the reader is
    // done when no frame of the player came for 3 s.
    long long lines = 0;
    std::string pending;
    bool ended = false;
    int status = -1;
    auto lastMarker = Clock::now();
    for (auto last = Clock::now(); !ended || Clock::now() - last < 3s;) {
        if (!ended && player.Wait(0ms, status)) ended = true;
        if (ended && Clock::now() - lastMarker >= 20ms) {
            ASSERT_EQ(canWrite(h, 0x7FF, data, 0, 0), canOK);
            lastMarker = Clock::now();
        }
        const ssize_t n = recv(reader, buffer, 1024, MSG_DONTWAIT);
        if (n > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                if (pending.compare(start, 5, "2047#") != 0) ++lines, last = Clock::now();
            pending.erase(0, start);
        }
        std::this_thread::sleep_for(2ms);
    }
    close(reader);
    const std::string playerOut = ReadFile(Path("player.out"));
    const long long sent = CountIn(playerOut, "sent");
    EXPECT_GT(sent, 1000) << playerOut;
    // On a starved machine the reader may take no frame for longer than
    // the player's patience: the player then ends saying how many frames it
    // could not confirm (exit 74); those it had handed to its socket still
    // arrive. Either way every frame it says it sent reaches the reader,
    // and none goes missing that it did not count as not sent.
    std::smatch m;
    const long long notSent = std::regex_search(playerOut, m, std::regex(", ([0-9]+) could not be sent"))
                                  ? std::stoll(m[1])
                                  : 0;
    EXPECT_EQ(status, notSent == 0 ? 0 : 74) << playerOut << ReadFile(Path("player.err"));
    EXPECT_GE(lines, sent) << playerOut << ReadFile(Path("player.err"));
    EXPECT_LE(lines, sent + notSent) << playerOut << ReadFile(Path("player.err"));
}

// A bus that takes nothing more: the player's patience runs out, and what
// the other end has not acknowledged is "could not be sent", frame by
// frame, also what waits in the player's own socket (it was counted sent).
TEST_F(Flood, WhatTheOtherEndNeverTookIsCountedAsNotSent) {
    // A server of the port that accepts and never reads: what it holds is
    // looked at (MSG_PEEK) and never taken, so its window stays shut.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    Child player;
    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "play", log, "--device", device, "--fast", "--loop", "--seconds",
                              "1"},
                             Path("player.out"), Path("player.err")));
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    int status = -1;
    ASSERT_TRUE(player.Wait(20s, status));
    EXPECT_EQ(status, 74) << ReadFile(Path("player.err"));  // frames could not be sent
    int held = 0;
    ASSERT_EQ(ioctl(peer, FIONREAD, &held), 0);
    std::string got(static_cast<std::size_t>(held), '\0');
    ASSERT_EQ(recv(peer, got.data(), got.size(), MSG_PEEK | MSG_DONTWAIT), held);
    long long frames = 0;  // whole frame lines
    for (std::size_t start = 0, end; (end = got.find('\n', start)) != std::string::npos; start = end + 1)
        frames += got.compare(start, 5, "can0:") == 0;
    const std::string out = ReadFile(Path("player.out"));
    EXPECT_EQ(CountIn(out, "sent"), frames) << out;
    std::smatch notSent;
    ASSERT_TRUE(std::regex_search(out, notSent, std::regex(", ([0-9]+) could not be sent"))) << out;
    EXPECT_GT(std::stoll(notSent[1]), 1000) << "what waited in the player's socket too";
    close(peer);
    close(listener);
}

TEST_F(Flood, AReaderThatStallsGetsTheNewestFramesAndNoBacklog) {
    const canHandle h = OpenOnBus();
    Child player;
    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "play", log, "--device", device, "--fast", "--loop", "--seconds",
                              "2"},
                             Path("player.out"), Path("player.err")));
    int status = -1;
    ASSERT_TRUE(player.Wait(20s, status));  // meanwhile this reader reads nothing
    ASSERT_GT(CountIn(ReadFile(Path("player.out")), "sent"), static_cast<long long>(ReceiveQueue::kDefaultCapacity));
    // What waits for the reader is its queue and what buffers hold, not
    // everything the player sent: the server's queue for this client (4,096
    // lines), the sockets (64 KB each way), and what the server still holds
    // of the player (up to two 64 KB reads), which it forwards after the
    // player has left.
    const std::vector<CanFrameEntry> backlog = ReadFrames(h, 10'000'000, 500ms);
    EXPECT_LE(backlog.size(), ReceiveQueue::kDefaultCapacity + 16384);
    ASSERT_FALSE(backlog.empty());
    EXPECT_NE(backlog.front().flags & canMSGERR_SW_OVERRUN, 0u) << "the first frame after the gap says so";
    EXPECT_GT(VirtualBusCanBackend().Counters(h).lost, 0u);
}

TEST_F(Flood, AClientThatNeverReadsNeitherStallsTheBusNorGrowsTheServer) {
    const canHandle h = OpenOnBus();
    // A client that joins can0 and then reads nothing.
    const int silent = ConnectRaw(true);
    ASSERT_GE(silent, 0);
    const long rssBefore = SelfRssKb();
    Child player;
    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "play", log, "--device", device, "--fast", "--loop", "--seconds",
                              "3"},
                             Path("player.out"), Path("player.err")));
    std::size_t late = 0;
    while (player.Running()) {
        late += ReadFrames(h, 100000, 100ms).size();
        int status = 0;
        if (player.Wait(0ms, status)) break;
    }
    const long long sent = CountIn(ReadFile(Path("player.out")), "sent");
    // Held back for good, the player would get a few thousand frames out.
    EXPECT_GT(sent, 100000) << "the silent client held the bus back for good";
    EXPECT_GT(late, 50000u);
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer keeps freed memory in quarantine
    EXPECT_LT(SelfRssKb() - rssBefore, 48 * 1024) << "kB; " << sent << " frames went by";
#endif
    close(silent);
}

// Every end under a full-rate stream: a capture and a player stopped by
// SIGTERM, and a program whose QCoreApplication goes while its reader
// thread waits in canReadWait (as Velmar's Close). No crash, no flood of
// warnings, each end prompt.
TEST_F(Flood, HundredEndsUnderAFullRateStreamArePromptAndQuiet) {
    OpenOnBus();
    Child flood;
    ASSERT_TRUE(StartFlood(flood, "flood"));
    Clock::duration slowest{};
    for (int i = 0; i < 100; ++i) {
        Child child;
        const std::string name = "end" + std::to_string(i);
        switch (i % 3) {
        case 0:
            ASSERT_TRUE(StartCapture(child, name));
            break;
        case 1:
            ASSERT_TRUE(StartFlood(child, name));
            std::this_thread::sleep_for(100ms);
            break;
        default:
            ASSERT_TRUE(child.Start({SHUTDOWN_PROBE_PATH}, Path(name + ".out"), Path(name + ".err")));
            ASSERT_TRUE(WaitFor([&] { return ReadFile(Path(name + ".err")) == "reading\n"; }, 5s));
            std::this_thread::sleep_for(50ms);
            break;
        }
        int status = -1;
        const Clock::duration took = End(child, status);
        slowest = std::max(slowest, took);
        const std::string err = ReadFile(Path(name + ".err"));
        ASSERT_EQ(status, 0) << name << " (" << i % 3 << "):\n" << err;
        EXPECT_LE(Lines(err), 3u) << name << ":\n" << err.substr(0, 2000);
        // A hang (a join on a thread that waits for the next frame, a full
        // read timeout) takes seconds; a sanitizer build on two loaded cores
        // takes up to about 0.9 s for a sound end. The usual figure is the
        // slowest end printed below (well under half a second here).
        EXPECT_LT(took, 2000ms) << name << " took "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    std::printf("slowest end: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    int status = -1;
    End(flood, status);
    EXPECT_EQ(status, 0);
}

}  // namespace
