// can-frame-player decode as a user runs it: a real process, real files.
// A small log pins what a row holds (the signals carried from frame to
// frame, frames the decoder ignores writing nothing, bad lines skipped and
// said with their number); the sample drive is decoded whole and drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "player_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kHeader =
    "time,id,steering,palstance,throttle,brake,signal268a,signal268b,signal3B6,signal260,signal605a,signal605b,"
    "signal601a,signal601b\n";

class Decode : public PlayerRun {
protected:
    Decode() : PlayerRun("decode") {}
};

TEST_F(Decode, OneRowPerDecodedFrameWithEverySignalAsItStandsAfterIt) {
    Put("drive.log",
        "(1.000000) can0 264#0000052328000000\n"   // steering 120, palstance 20
        "(1.010000) can0 7FF#01\n"                 // an identifier the decoder does not know
        "(1.020000) can0 279#64\n"                 // throttle 39.2
        "this is no frame\n"
        "(1.030000) can0 279#\n"                   // too short for its row
        "(1.040000) can0 18FEF100#0102\n"          // a 29-bit identifier
        "(1.045000) can0 279#R\n"                  // a remote frame
        "(1.050000) can0 28C#00C8\n");             // brake 20
    std::string output;
    EXPECT_EQ(Run({"decode", Path("drive.log"), "--out", Path("drive.csv")}, &output), 65);
    EXPECT_NE(output.find(Path("drive.log") + ":4: "), std::string::npos) << output;
    EXPECT_NE(output.find("decoded 3 of 7 frames into " + Path("drive.csv") + ", 1 malformed lines skipped"),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadFile(Path("drive.csv")), kHeader +
                                               "1.000000,0x264,120,20,0,0,0,0,0,0,0,0,0,0\n"
                                               "1.020000,0x279,120,20,39.2,0,0,0,0,0,0,0,0,0\n"
                                               "1.050000,0x28C,120,20,39.2,20,0,0,0,0,0,0,0,0\n");
}

// CAN FD frames are frames of the log like any other: read, run through the
// decoder, and those it does not decode counted by name in the summary.
TEST_F(Decode, CountsTheFdFramesItDoesNotDecode) {
    Put("drive.log",
        "(1.000000) can0 279#64\n"
        "(1.010000) can0 7FF##1000102030405060708090A0B\n"  // an identifier the decoder does not know
        "(1.020000) can0 18FEF100##3\n"
        "(1.030000) can0 28C#00C8\n");
    std::string output;
    EXPECT_EQ(Run({"decode", Path("drive.log"), "--out", Path("drive.csv")}, &output), 0) << output;
    EXPECT_EQ(output, "decoded 2 of 4 frames into " + Path("drive.csv") + ", 2 CAN FD frames not decoded\n");
    EXPECT_EQ(ReadFile(Path("drive.csv")), kHeader +
                                               "1.000000,0x279,0,0,39.2,0,0,0,0,0,0,0,0,0\n"
                                               "1.030000,0x28C,0,0,39.2,20,0,0,0,0,0,0,0,0\n");
}

TEST_F(Decode, FailuresSayWhyAndExitWithTheirOwnCode) {
    Put("drive.log", "(1.000000) can0 279#64\n");
    Put("empty.log", "");
    std::string garbage;
    for (int i = 0; i < 1000; ++i) garbage += "garbage\n";
    Put("garbage.log", garbage + "(1.000000) can0 279#64\n");
    const std::string log = Path("drive.log");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string said;
    } cases[] = {
        {{"decode", Path("missing.log"), "--out", Path("m.csv")}, 66, "cannot read " + Path("missing.log")},
        {{"decode", Path("empty.log"), "--out", Path("a.csv")}, 65, Path("empty.log") + " holds no frame"},
        {{"decode", log, "--out", Path("no/such/dir.csv")}, 73, "cannot create " + Path("no/such/dir.csv")},
        {{"decode", log, "--out", "/dev/full"}, 74, "writing /dev/full failed"},
        {{"decode", log, "--out", log}, 64, "is the log itself"},
        {{"decode", "/dev/zero", "--out", Path("z.csv")}, 65,
         "/dev/zero:1: 16777216 bytes without a frame: not a candump log, reading stopped"},
        {{"decode", Path("garbage.log"), "--out", Path("g.csv")}, 65,
         Path("garbage.log") + ":1000: 1000 malformed lines in a row: not a candump log, reading stopped"},
        {{"decode", log}, 64, "decode wants one LOG and --out FILE.csv"},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(Run(c.args, &output), c.exitCode) << c.said;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
    EXPECT_FALSE(fs::exists(Path("no")));
    EXPECT_FALSE(fs::exists(Path("m.csv"))) << "a log that cannot be read makes no CSV";
    EXPECT_EQ(ReadFile(log), "(1.000000) can0 279#64\n");
}

// The CSV is created empty before the log is read: one that is the log, by
// whatever name, or standard input redirected from it, would lose the log.
TEST_F(Decode, AnOutputThatIsTheLogByAnyNameIsRefusedAndTheLogKept) {
    const std::string kLog = "(1.000000) can0 279#64\n(1.010000) can0 28C#00C8\n";
    Put("drive.log", kLog);
    const std::string log = Path("drive.log");
    fs::create_symlink(log, Path("symlink.log"));
    fs::create_hard_link(log, Path("hardlink.log"));
    const struct {
        std::string stdinFrom;  // "" for the test's own
        std::string in, out;
    } cases[] = {
        {log, "-", log},
        {log, "-", Path("symlink.log")},
        {log, "-", Path("hardlink.log")},
        {Path("symlink.log"), "-", log},
        {log, "/dev/stdin", log},
        {"", log, Path("symlink.log")},
        {"", log, Path("hardlink.log")},
        {"", Path("symlink.log"), Path("hardlink.log")},
    };
    for (const auto& c : cases) {
        Put("drive.log", kLog);  // afresh (its links still lead there), whatever a case before did
        const std::vector<std::string> args = {"decode", c.in, "--out", c.out};
        const std::string what = c.in + " --out " + c.out + (c.stdinFrom.empty() ? "" : " < " + c.stdinFrom);
        std::string output;
        EXPECT_EQ(c.stdinFrom.empty() ? Run(args, &output) : RunFrom(c.stdinFrom, args, &output), 64) << what;
        EXPECT_EQ(output, "can-frame-player: --out " + c.out + " is the log itself\n") << what;
        EXPECT_EQ(ReadFile(log), kLog) << what;
    }

    // From standard input into another file, even one there already.
    Put("drive.csv", "an older CSV\n");
    std::string output;
    EXPECT_EQ(RunFrom(log, {"decode", "-", "--out", Path("drive.csv")}, &output), 0) << output;
    EXPECT_EQ(output, "decoded 2 of 2 frames into " + Path("drive.csv") + "\n");
    EXPECT_EQ(ReadFile(Path("drive.csv")), kHeader +
                                               "1.000000,0x279,0,0,39.2,0,0,0,0,0,0,0,0,0\n"
                                               "1.010000,0x28C,0,0,39.2,20,0,0,0,0,0,0,0,0\n");
    EXPECT_EQ(ReadFile(log), kLog);
}

TEST_F(Decode, TheSampleDriveDecodesWholeAndDraws) {
    std::string output;
    ASSERT_EQ(Run({"decode", SAMPLE_LOG_PATH, "--out", Path("sample.csv")}, &output), 0) << output;
    const std::string csv = ReadFile(Path("sample.csv"));
    ASSERT_EQ(csv.rfind(kHeader, 0), 0u);

    // Every frame of the sample is one the decoder knows: a row each, with
    // the log's time stamps in the log's order.
    std::ifstream sample(SAMPLE_LOG_PATH);
    std::istringstream rows(csv.substr(kHeader.size()));
    std::string line, row;
    std::size_t n = 0;
    while (std::getline(sample, line)) {
        ASSERT_TRUE(std::getline(rows, row)) << "no row for line " << n + 1;
        EXPECT_EQ(row.substr(0, row.find(',')), line.substr(1, line.find(')') - 1)) << row;
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 13) << row;
        ++n;
    }
    EXPECT_FALSE(std::getline(rows, row)) << row;
    EXPECT_EQ(output, "decoded " + std::to_string(n) + " of " + std::to_string(n) + " frames into " +
                          Path("sample.csv") + "\n");

    // The sample's 30 s drive: the steering sweeps 420 degrees either way.
    const ProcessResult table = RunProcess({RECORD_PLOT, "--table", Path("sample.csv")});
    ASSERT_EQ(table.exitCode, 0);
    EXPECT_NE(table.output.find("# range 2 -420 420\n"), std::string::npos) << table.output.substr(0, 600);

    if (RunProcess({"/bin/sh", "-c", "command -v gnuplot"}).exitCode != 0)
        GTEST_SKIP() << "gnuplot is not installed (tools/install-deps.sh plot)";
    const ProcessResult plot = RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", RECORD_PLOT, "-s", "800x700",
                                           Path("sample.csv")});
    EXPECT_EQ(plot.exitCode, 0);
    EXPECT_EQ(plot.output, Path("sample.png") + "\n");
    EXPECT_EQ(ReadFile(Path("sample.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
