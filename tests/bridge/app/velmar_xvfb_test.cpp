// The shipped Velmar under Xvfb, driven with the mouse as a person would:
// it starts, "Connect CAN" is clicked, frames played onto Qt's virtual bus
// by can-frame-player reach the four fields and the shared record (read by
// shm_peer, another process), "Close" ends it and it exits with 0. A display
// that stops does not stop the record.
#include <gtest/gtest.h>
#include <csignal>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/resource.h"
#include "decoder/decode_frame.h"
#include "support/child_process.h"
#include "support/desktop/desktop_session.h"
#include "support/desktop/dialog_centres.h"
#include "support/free_port.h"
#include "support/run_process.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;

std::string PeerRead() { return RunProcess({SHM_PEER_PATH, "read"}).output; }

// Velmar started on a fresh Xvfb with its own virtual bus, and "Connect CAN"
// clicked.
class VelmarDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TestDir();
        ASSERT_TRUE(desktop.Start({XVFB_PATH, XDOTOOL_PATH, IMPORT_PATH}, dir));
        const int port = FreeTcpPort();
        ASSERT_NE(port, 0);
        device = "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0";
        if (storeDevice) {
            // The device as the CAN device chooser saves it, and no variable.
            setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
            std::filesystem::create_directories(dir + "/config/Velmar");
            std::ofstream(dir + "/config/Velmar/Velmar.conf") << "[CAN]\nDevice=" << device << "\n";
            unsetenv("VELMAR_CAN_DEVICE");
        } else {
            setenv("VELMAR_CAN_DEVICE", device.c_str(), 1);
        }
        unsetenv("QT_QPA_PLATFORM");
        // In the sanitizer build: what libdbus keeps at exit is not ours.
        setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 1);

        ASSERT_TRUE(velmar.Start({VELMAR_PATH}, dir + "/velmar.out", dir + "/velmar.err"));
        window = desktop.FindWindow("Velmar", 10s);
        ASSERT_FALSE(window.empty()) << ReadFile(dir + "/velmar.err") << ReadFile(dir + "/xvfb.err");
        ASSERT_TRUE(desktop.WindowSize(window, width, height));
        Click(IDC_CONNECT_CAN);
        ASSERT_TRUE(WaitFor([] { return PeerRead().rfind("0 ", 0) == 0; }, 5s)) << "no shared record after Connect CAN";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    void Click(int id) const {
        const PixelRect r = ControlRect(id, width, height);
        desktop.Click(window, r.x + r.width / 2, r.y + r.height / 2);
    }
    // Close clicked: Velmar ends at once with 0 and takes the record along.
    void CloseEndsVelmar() {
        Click(IDC_CLOSE);
        int status = -1;
        ASSERT_TRUE(velmar.Wait(5s, status)) << "Velmar did not end after Close";
        EXPECT_EQ(status, 0) << ReadFile(dir + "/velmar.err");
        EXPECT_EQ(PeerRead(), "1\n") << "the record went with its last holder";
    }

    bool storeDevice = false;  // in Velmar's settings instead of VELMAR_CAN_DEVICE
    std::string dir, device, window;
    DesktopSession desktop;
    Child velmar;
    int width = 0, height = 0;
};

// Velmar's main hands the device of its settings to channel 0: with no
// variable, Connect CAN opens the stored device (SetUp waits for the record).
class VelmarStoredDeviceTest : public VelmarDesktopTest {
protected:
    void SetUp() override {
        storeDevice = true;
        VelmarDesktopTest::SetUp();
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        VelmarDesktopTest::TearDown();
    }
};

TEST_F(VelmarStoredDeviceTest, ConnectCanOpensTheDeviceOfTheSettings) {
    const std::string log = dir + "/drive.log";
    std::ofstream(log) << "(0.000000) can0 279#FA\n";
    EXPECT_EQ(RunProcess({CAN_FRAME_PLAYER_PATH, "play", log, "--device", device}).exitCode, 0);
    std::string record;
    EXPECT_TRUE(WaitFor([&] { return (record = PeerRead()) == "0 0 1 0\n"; }, 5s)) << record;
    CloseEndsVelmar();
}

TEST_F(VelmarDesktopTest, ConnectFramesToFieldsAndRecordThenCloseExitsCleanly) {
    // steering 30 (0x120: 0x012C tenths), throttle 98 (0x279: 250), brake 7.5
    // (0x28C: 75 tenths), the further signals, and an identifier the decoder
    // ignores.
    const std::string log = dir + "/drive.log";
    std::ofstream(log) << "(0.000000) can0 120#2C01000000000000\n"
                          "(0.010000) can0 279#FA\n"
                          "(0.020000) can0 28C#004B\n"
                          "(0.030000) can0 268#0001F00002F0\n"
                          "(0.040000) can0 3B6#0140\n"
                          "(0.050000) can0 260#00000000010F\n"
                          "(0.060000) can0 605#E803D007\n"
                          "(0.070000) can0 601#FFFFFFFF40420F00\n"
                          "(0.080000) can0 1A3#5A00000000000000\n";
    const ProcessResult played = RunProcess({CAN_FRAME_PLAYER_PATH, "play", log, "--device", device});
    EXPECT_EQ(played.exitCode, 0);
    std::string record;
    EXPECT_TRUE(WaitFor(
        [&] {
            record = PeerRead();
            return record == "0 0.0384615399 1 0.5\n";
        },
        5s))
        << record;

    // The four fields show text now (dark pixels in their interior).
    ASSERT_TRUE(desktop.Screenshot(dir + "/velmar-window.png"));
    Pixels shot;
    ASSERT_TRUE(ReadPpm(dir + "/velmar-window.png.ppm", shot));
    const std::string origin = desktop.XDoTool({"getwindowgeometry", "--shell", window});
    int wx = 0, wy = 0;
    std::istringstream lines(origin);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("X=", 0) == 0) wx = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) wy = std::atoi(line.c_str() + 2);
    }
    for (int id : {IDC_STEERING, IDC_PALSTANCE, IDC_THROTTLE, IDC_BRAKE}) {
        const PixelRect r = ControlRect(id, width, height);
        EXPECT_LT(shot.Darkest(wx + r.x + 3, wy + r.y + 3, r.width - 6, r.height - 6), 110) << "field " << id;
    }
    if (const char* keep = std::getenv("VELMAR_SCREENSHOT_OUT")) {
        EXPECT_TRUE(desktop.WindowShot(window, keep));
    }

    CloseEndsVelmar();
}

// The X server stops for 2 s while frames flow (a stalled display, as a
// hung compositor or a remote display that stops reading): the UI thread
// blocks in its display calls, but the record keeps following the frames,
// and afterwards the program is as it was.
TEST_F(VelmarDesktopTest, TheRecordFollowsTheFramesWhileTheDisplayIsStopped) {
    // 0x120 frames every 2 ms for 5 s whose steering count k runs 1, 2, ...:
    // the record's SteeringAngle is k / 7800.
    const std::string log = dir + "/ramp.log";
    {
        std::ofstream out(log);
        char line[64];
        for (int k = 1; k <= 2500; ++k) {
            std::snprintf(line, sizeof line, "(%d.%06d) can0 120#%02X%02X0000\n", (k * 2) / 1000, (k * 2) % 1000 * 1000,
                          k & 0xFF, k >> 8);
            out << line;
        }
    }
    const auto count = [] {
        float angle = 0;
        return std::sscanf(PeerRead().c_str(), "0 %f", &angle) == 1 ? static_cast<int>(std::lround(angle * 7800)) : -1;
    };
    Child player;
    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "play", log, "--device", device}, dir + "/player.out",
                             dir + "/player.err"));
    ASSERT_TRUE(WaitFor([&] { return count() > 100; }, 5s)) << "no frames reach the record";

    desktop.SignalDisplay(SIGSTOP);
    const int atStop = count();
    std::this_thread::sleep_for(1s);
    const int midway = count();
    std::this_thread::sleep_for(1s);
    const int atContinue = count();
    desktop.SignalDisplay(SIGCONT);
    // 500 frames a second: about 1,000 in the 2 s, half of them will do.
    EXPECT_GT(midway, atStop + 200) << "the record stood still while the display was stopped";
    EXPECT_GT(atContinue, midway + 200) << "the record stood still while the display was stopped";

    int status = -1;
    ASSERT_TRUE(player.Wait(10s, status));
    EXPECT_EQ(status, 0) << ReadFile(dir + "/player.err");
    EXPECT_TRUE(WaitFor([&] { return count() == 2500; }, 2s)) << "last count " << count();
    CloseEndsVelmar();
}

}  // namespace
