// can-frame-player decode's progress: on standard error when that is a
// terminal, one line rewritten in place and cleared before anything else is
// said; nothing at all in a pipe, and standard output the same either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_process.h"
#include "support/terminal_run.h"
#include "player_run.h"

namespace {

constexpr const char* kCleared = "\r\033[K";

class DecodeProgress : public PlayerRun {
protected:
    DecodeProgress() : PlayerRun("decode-progress") {}
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(DecodeProgress, OnATerminalOneLineClearedBeforeTheSummaryAndNothingInAPipe) {
    const std::string csv = Path("sample.csv");
    const TerminalRun run = RunWithStderrOnATerminal({CAN_FRAME_PLAYER_PATH, "decode", SAMPLE_LOG_PATH, "--out", csv});
    EXPECT_EQ(run.exitCode, 0) << run.terminal;
    // The file's size is known: how far, from the first line on.
    EXPECT_EQ(run.terminal.rfind("\rcan-frame-player: decoding: 0 frames, 0%\033[K", 0), 0u) << run.terminal;
    EXPECT_TRUE(EndsWith(run.terminal, kCleared)) << run.terminal;
    EXPECT_EQ(run.terminal.find('\n'), std::string::npos) << run.terminal;
    const std::string written = ReadFile(csv);

    // In a pipe: standard output as on a terminal, the same CSV, and not a
    // byte more on standard error.
    const ProcessResult piped = RunProcess(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", CAN_FRAME_PLAYER_PATH, "decode", SAMPLE_LOG_PATH, "--out", csv});
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.output, run.output);
    EXPECT_EQ(piped.output, "decoded 13200 of 13200 frames into " + csv + "\n");
    EXPECT_EQ(ReadFile(csv), written);

    // The summary on the same terminal starts on a clean line.
    const TerminalRun both =
        RunWithStderrOnATerminal({CAN_FRAME_PLAYER_PATH, "decode", SAMPLE_LOG_PATH, "--out", csv}, true);
    EXPECT_EQ(both.exitCode, 0);
    EXPECT_TRUE(EndsWith(both.terminal, std::string(kCleared) + piped.output)) << both.terminal;
}

// A malformed line is said on a line of its own, not after the progress.
TEST_F(DecodeProgress, AMessageStartsOnACleanLine) {
    std::ofstream(Path("drive.log")) << "(1.000000) can0 279#64\nthis is no frame\n(1.010000) can0 28C#00C8\n";
    const TerminalRun run =
        RunWithStderrOnATerminal({CAN_FRAME_PLAYER_PATH, "decode", Path("drive.log"), "--out", Path("drive.csv")});
    EXPECT_EQ(run.exitCode, 65);
    EXPECT_NE(run.terminal.find(std::string(kCleared) + Path("drive.log") + ":2: "), std::string::npos)
        << run.terminal;
    EXPECT_TRUE(EndsWith(run.terminal, "(skipped)\n")) << run.terminal;
}

}  // namespace
