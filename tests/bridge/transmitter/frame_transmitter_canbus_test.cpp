// The test frames as another program sees them: the senders write through
// the virtual bus backend onto Qt's virtual CAN bus on a port of the
// test's own, and Qt's own `canbusutil -l` (a client none of us wrote)
// prints what arrives, one frame a line:
//        1A3   [8]  5A 00 00 00 00 00 00 00
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/bridge_state.h"
#include "can/virtualbus/virtual_bus_devices.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/test_dir.h"
#include "support/wait_for.h"
#include "transmitter/frame_transmitter.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Found when the build was configured; empty if it was not installed then.
constexpr const char kCanbusutil[] = CANBUSUTIL_PATH;

// `canbusutil -l virtualcan tcp://127.0.0.1:PORT/can0` in the background,
// its output in files; stopped with SIGINT as a person would with Ctrl+C.
class Listener {
public:
    Listener(const std::string& url, const std::filesystem::path& dir) : out_(dir / "out.txt"), err_(dir / "err.txt") {
        // The plug-in tells on stderr when its socket is connected.
        child_.Start({kCanbusutil, "-l", "virtualcan", url}, out_, err_,
                     {"QT_LOGGING_RULES=qt.canbus.plugins.virtualcan*=true", "QT_QPA_PLATFORM=offscreen"});
    }

    ~Listener() { Stop(); }

    bool Started() const { return child_.Running(); }

    // Bounded wait until canbusutil's own client is on the bus.
    bool WaitConnected() const {
        return WaitFor([&] { return ReadFile(err_).find("socket connected") != std::string::npos; }, 10s, 20ms);
    }

    // Stops it and returns everything it printed on standard output.
    std::string Stop() {
        child_.Stop(SIGINT, 5s);
        return ReadFile(out_);
    }

    std::string Errors() const { return ReadFile(err_); }
    // What it has printed so far, up to its last complete line.
    std::string Printed() const {
        std::string out = ReadFile(out_);
        out.erase(out.find_last_of('\n') + 1);
        return out;
    }

private:
    std::string out_;
    std::string err_;
    Child child_;
};

struct Frame {
    unsigned id;
    std::string bytes;
};

std::vector<Frame> ParseFrames(const std::string& out) {
    static const std::regex line(R"(^\s*([0-9A-F]+)\s+\[(\d+)\]\s+((?:[0-9A-F]{2}\s*)*)$)");
    std::vector<Frame> frames;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string text = out.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;  // not a frame line
        std::string bytes = m[3];
        while (!bytes.empty() && std::isspace(static_cast<unsigned char>(bytes.back()))) bytes.pop_back();
        EXPECT_EQ(m[2], "8") << text;
        frames.push_back({static_cast<unsigned>(std::stoul(m[1], nullptr, 16)), bytes});
    }
    return frames;
}

constexpr const char kFirstBytes[] = "5A 00 00 00 00 00 00 00";
constexpr const char kSecondBytes[] = "00 00 00 5A 00 00 00 00";

class TestSenderOnVirtualBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (kCanbusutil[0] == '\0')
            GTEST_SKIP() << "canbusutil was not found when the build was configured (libqt6serialbus6-bin)";
        if (access(kCanbusutil, X_OK) != 0) GTEST_SKIP() << kCanbusutil << " is not installed (libqt6serialbus6-bin)";
        const int port = FreeTcpPort();
        ASSERT_NE(port, 0);
        url_ = "tcp://127.0.0.1:" + std::to_string(port) + "/can0";
        setenv("VELMAR_CAN_DEVICE", ("virtualcan:" + url_).c_str(), 1);
        dir_ = TestDir("canbus");

        // canbusutil comes first and so serves the bus; the backend joins it.
        listener_ = std::make_unique<Listener>(url_, dir_);
        ASSERT_TRUE(listener_->Started());
        ASSERT_TRUE(listener_->WaitConnected()) << listener_->Errors();
        Bridge().channelHandle.store(-1);
        SelectCanBackend(&VirtualBusCanBackend());
        canInitializeLibrary();
    }

    void TearDown() override {
        StopAllTestSenders();  // before the backend stops with the application object
        Bridge().channelHandle.store(-1);
        if (listener_) listener_->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    canHandle OpenChannel() {
        const canHandle h = canOpenChannel(0, canOPEN_EXCLUSIVE);
        EXPECT_GE(h, 0);
        if (h < 0) return h;
        // Connect CAN's bit rate: the virtual bus has none to set, and Connect
        // CAN does not look at the result either.
        (void)canSetBusParams(h, canBITRATE_500K, 0, 0, 0, 0, 0);
        EXPECT_EQ(canBusOn(h), canOK);
        EXPECT_TRUE(VirtualBusCanBackend().IsUp(h));
        return h;
    }

    // Sends until canbusutil has printed `frames` frames (a fixed number of
    // periods, however loaded the machine), then lets the bus deliver what
    // is still on its way and returns all that canbusutil printed, with the
    // time the frames could go out.
    std::vector<Frame> Listen(std::size_t frames, double& seconds) {
        const Clock::time_point from = Clock::now();
        const auto limit = from + 30s;
        while (ParseFrames(listener_->Printed()).size() < frames && Clock::now() < limit)
            std::this_thread::sleep_for(20ms);
        StopAllTestSenders();
        seconds = std::chrono::duration<double>(Clock::now() - from).count();
        std::this_thread::sleep_for(300ms);  // frames still on their way to canbusutil
        return ParseFrames(listener_->Stop());
    }

    int argc_ = 1;
    char name_[16] = "canbus_test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    std::string url_;
    std::filesystem::path dir_;
    std::unique_ptr<Listener> listener_;
};

TEST_F(TestSenderOnVirtualBus, SenderStartedBeforeConnectSendsItsPairsOnceTheChannelIsOpen) {
    // Command 1002 before Connect CAN: the sender writes through -1 at first.
    StartTestSender();
    std::this_thread::sleep_for(100ms);
    Bridge().channelHandle.store(OpenChannel());

    constexpr std::size_t kPairs = 20;
    double seconds = 0;
    const std::vector<Frame> frames = Listen(2 * kPairs, seconds);
    ASSERT_GE(frames.size(), 2 * kPairs);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const bool first = i % 2 == 0;
        ASSERT_EQ(frames[i].id, first ? 0x1A3u : 0x137u) << "frame " << i;
        EXPECT_EQ(frames[i].bytes, first ? kFirstBytes : kSecondBytes) << "frame " << i;
    }
    EXPECT_EQ(frames.size() % 2, 0u);
    // Never more than one pair per 10 ms (how close to it is the bench's
    // business: bench/transmitter_period).
    EXPECT_LE(static_cast<double>(frames.size() / 2), seconds * 100.0 + 1.0);
}

TEST_F(TestSenderOnVirtualBus, TwoSendersPutTwoPairsOnTheBusEveryPeriod) {
    Bridge().channelHandle.store(OpenChannel());
    StartTestSender();
    StartTestSender();

    constexpr long kPairsEach = 20;
    double seconds = 0;
    const std::vector<Frame> frames = Listen(2 * 2 * kPairsEach, seconds);
    // Pairs of the two threads may interleave, but each 0x137 follows its
    // own thread's 0x1A3: at every point of the stream, 0x1A3 leads by 0 to 2.
    long firsts = 0, seconds137 = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        ASSERT_TRUE(f.id == 0x1A3u || f.id == 0x137u) << "frame " << i << ": " << std::hex << f.id;
        EXPECT_EQ(f.bytes, f.id == 0x1A3u ? kFirstBytes : kSecondBytes) << "frame " << i;
        (f.id == 0x1A3u ? firsts : seconds137) += 1;
        ASSERT_GE(firsts - seconds137, 0) << "frame " << i;
        ASSERT_LE(firsts - seconds137, 2) << "frame " << i;
    }
    EXPECT_EQ(firsts, seconds137);
    EXPECT_GE(firsts, 2 * kPairsEach);
    // Two senders: never more than two pairs per 10 ms.
    EXPECT_LE(static_cast<double>(firsts), 2.0 * (seconds * 100.0 + 1.0));
}

}  // namespace
