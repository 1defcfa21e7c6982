// The shipped Velmar under Xvfb, driven with the mouse as a person would:
// it starts, "Connect CAN" is clicked, frames played onto Qt's virtual bus
// by can-frame-player reach the four fields and the shared record (read by
// shm_peer, another process), "Close" ends it and it exits with 0.
#include <gtest/gtest.h>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/free_port.h"
#include "../support/run_process.h"
#include "app/dialog_template.h"
#include "app/resource.h"
#include "decoder/decode_frame.h"
#include "desktop_session.h"

namespace {

using namespace std::chrono_literals;

// The pixel rectangle of a control, from the window size: the client area
// is 236 x 210 dialog units, so the base units follow from it.
PixelRect ControlPixels(int id, int width, int height) {
    const DialogUnitRect client = MainDialogTemplate().rect;
    const DialogBaseUnits u{MulDiv(width, 4, client.width), MulDiv(height, 8, client.height)};
    return DialogUnitsToPixels(FindControl(MainDialogTemplate(), id)->rect, u);
}

std::string PeerRead() { return RunProcess({SHM_PEER_PATH, "read"}).output; }

TEST(VelmarDesktopTest, ConnectFramesToFieldsAndRecordThenCloseExitsCleanly) {
    const std::string dir = TestDir();
    DesktopSession desktop;
    ASSERT_TRUE(desktop.Start({XVFB_PATH, XDOTOOL_PATH, IMPORT_PATH}, dir));
    const int port = FreeTcpPort();
    ASSERT_NE(port, 0);
    const std::string device = "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0";
    setenv("VELMAR_CAN_DEVICE", device.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    // In the sanitizer build: what libdbus keeps at exit is not ours.
    setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 1);

    Child velmar;
    ASSERT_TRUE(velmar.Start({VELMAR_PATH}, dir + "/velmar.out", dir + "/velmar.err"));
    const std::string window = desktop.FindWindow("Velmar", 10s);
    ASSERT_FALSE(window.empty()) << ReadFile(dir + "/velmar.err") << ReadFile(dir + "/xvfb.err");
    int width = 0, height = 0;
    ASSERT_TRUE(desktop.WindowSize(window, width, height));

    const auto centre = [&](int id) {
        const PixelRect r = ControlPixels(id, width, height);
        return std::pair{r.x + r.width / 2, r.y + r.height / 2};
    };
    auto [cx, cy] = centre(IDC_CONNECT_CAN);
    desktop.Click(window, cx, cy);
    ASSERT_TRUE(WaitFor([] { return PeerRead().rfind("0 ", 0) == 0; }, 5s)) << "no shared record after Connect CAN";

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
        const PixelRect r = ControlPixels(id, width, height);
        EXPECT_LT(shot.Darkest(wx + r.x + 3, wy + r.y + 3, r.width - 6, r.height - 6), 110) << "field " << id;
    }
    if (const char* keep = std::getenv("VELMAR_SCREENSHOT_OUT")) {
        EXPECT_TRUE(desktop.WindowShot(window, keep));
    }

    std::tie(cx, cy) = centre(IDC_CLOSE);
    desktop.Click(window, cx, cy);
    int status = -1;
    ASSERT_TRUE(velmar.Wait(5s, status)) << "Velmar did not end after Close";
    EXPECT_EQ(status, 0) << ReadFile(dir + "/velmar.err");
    EXPECT_EQ(PeerRead(), "1\n") << "the record went with its last holder";
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
