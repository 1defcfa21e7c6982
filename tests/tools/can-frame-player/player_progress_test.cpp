// can-frame-player play and capture on the test's own virtual bus, with
// standard error on a terminal: a line of progress, rewritten in place,
// cleared before the summary; in files, not a byte of it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/can/virtual_bus_fixture.h"
#include "support/terminal_run.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kCleared = "\r\033[K";

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class PlayerProgress : public VirtualBusTest {};

TEST_F(PlayerProgress, PlayShowsHowFarAndTheTimeLeftThenClearsTheLine) {
    const canHandle h = OpenOnBus();
    std::ofstream(Path("drive.log")) << "(1.000000) can0 279#FA\nnot a frame\n(1.010000) can0 28C#0096\n";
    const TerminalRun run = RunWithStderrOnATerminal(
        {CAN_FRAME_PLAYER_PATH, "play", Path("drive.log"), "--device", device, "--seconds", "30"});
    EXPECT_EQ(run.exitCode, 65) << run.terminal;
    EXPECT_EQ(run.output, "sent 2 frames, 1 malformed lines skipped\n");
    // A file: how far in it, and at the latest the end of --seconds.
    EXPECT_EQ(run.terminal.rfind("\rcan-frame-player: playing: 0 frames, 0%, 30 s left\033[K", 0), 0u)
        << run.terminal;
    EXPECT_NE(run.terminal.find(std::string(kCleared) + Path("drive.log") + ":2: "), std::string::npos)
        << run.terminal;
    EXPECT_EQ(ReadFrames(h, 3, 500ms).size(), 2u);

    // Its summary on the same terminal starts on a clean line.
    const TerminalRun both =
        RunWithStderrOnATerminal({CAN_FRAME_PLAYER_PATH, "play", Path("drive.log"), "--device", device}, true);
    EXPECT_EQ(both.exitCode, 65);
    EXPECT_TRUE(EndsWith(both.terminal, "\nsent 2 frames, 1 malformed lines skipped\n") ||
                EndsWith(both.terminal, std::string(kCleared) + "sent 2 frames, 1 malformed lines skipped\n"))
        << both.terminal;
    EXPECT_EQ(ReadFrames(h, 3, 500ms).size(), 2u);
}

TEST_F(PlayerProgress, CaptureCountsTowardsCountAndSecondsThenClearsTheLine) {
    OpenOnBus();
    const TerminalRun run = RunWithStderrOnATerminal({CAN_FRAME_PLAYER_PATH, "capture", "--device", device, "--out",
                                                      Path("capture.log"), "--count", "1000", "--seconds", "0.5"});
    EXPECT_EQ(run.exitCode, 0) << run.terminal;
    EXPECT_EQ(run.output, "captured 0 frames\n");
    const std::string started = "can-frame-player: capturing from virtualcan " + url + "\n";
    ASSERT_EQ(run.terminal.rfind(started, 0), 0u) << run.terminal;
    EXPECT_EQ(run.terminal.find("\rcan-frame-player: capturing: 0 frames, 0%, 1 s left\033[K"), started.size())
        << run.terminal;
    EXPECT_TRUE(EndsWith(run.terminal, kCleared)) << run.terminal;
    EXPECT_EQ(run.terminal.find('\n', started.size()), std::string::npos) << run.terminal;
}

// In files, as scripts run it: nothing but what it said before.
TEST_F(PlayerProgress, NothingWhenStandardErrorIsAFile) {
    OpenOnBus();
    std::ofstream(Path("drive.log")) << "(1.000000) can0 279#FA\n(1.010000) can0 28C#0096\n";
    Child player;
    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "play", Path("drive.log"), "--device", device},
                             Path("player.out"), Path("player.err")));
    int status = -1;
    ASSERT_TRUE(player.Wait(30s, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(Path("player.out")), "sent 2 frames\n");
    EXPECT_EQ(ReadFile(Path("player.err")), "");

    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "capture", "--device", device, "--out", Path("capture.log"),
                              "--seconds", "0.3"},
                             Path("player.out"), Path("player.err")));
    ASSERT_TRUE(player.Wait(30s, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(Path("player.err")), "can-frame-player: capturing from virtualcan " + url + "\n");
}

}  // namespace
