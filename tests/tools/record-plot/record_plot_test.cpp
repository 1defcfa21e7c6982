// record-plot and record-sample as a person runs them: real processes, real
// files. The table rows pin how record files are read (midnight, cut lines,
// foreign text, sessions, decoded captures); the picture tests check that a
// PNG of the asked size comes out of a made-up drive and out of lines the
// recorder itself wrote, and that nothing but the picture's name is said.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "bridge/recorder/record_file.h"
#include "recorder/recorder.h"

namespace {

// The search is done by a shell because `command -v` is built into it; exit code 0 means gnuplot
// was found on the PATH. Tests that draw call this and skip without gnuplot, while checks of
// --table output and of error messages run either way. Where a test does both, the call stands
// between the two parts.
bool HaveGnuplot() { return RunProcess({"/bin/sh", "-c", "command -v gnuplot"}).exitCode == 0; }

// Width and height from a PNG's IHDR chunk, or 0 x 0 if it is not a PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& bytes) {
    // A hex escape runs on for as long as hex digits follow it. Here the P and the next backslash
    // end the two escapes, so the literal holds exactly 8 bytes.
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes are the signature (8), the chunk's length (4), its type (4), the width (4) and the
    // height (4). The size is tested first because compare throws when its start lies past the
    // end, and because be32(20) reads up to byte 23.
    if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // PNG numbers have the high byte first: 800 is 00 00 03 20, and 3 << 8 | 0x20 gives 768 +
        // 32. Without the cast a byte from 0x80 up would be sign-extended where char is signed, so
        // the 0x80 in 640 (0x0280) would set all the upper bits.
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// Splits --table output at white space, leaving out empty lines and # lines. Fields stay text, so
// a comparison also pins how a number is written: "0.100" is not "0.1". Output without data gives
// no rows.
std::vector<std::vector<std::string>> TableRows(const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;) row.push_back(f);
        rows.push_back(row);
    }
    return rows;
}

// One record file and what --table must make of it. A case that fails lists no times, and the test
// then demands that no row is printed either.
struct TableCase {
    const char* name;
    const char* record;
    int exitCode;
    std::vector<std::string> times;  // first column of each row
};

// googletest finds this by the argument's type, so it has to stay in the same namespace as
// TableCase. It puts the case's name into failure messages in place of a dump of the struct's
// bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class RecordPlotTable : public RecordDirTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(RecordPlotTable, ReadsRecordLines) {
    const TableCase& c = GetParam();
    const auto file = Path("record.txt");
    Put(file, c.record);
    const ProcessResult r = RunProcess({RECORD_PLOT, "--table", file.string()});
    ASSERT_EQ(r.exitCode, c.exitCode) << r.output;
    const auto rows = TableRows(r.output);
    // Fatal on a mismatch, because the loop below indexes c.times by the number of rows.
    ASSERT_EQ(rows.size(), c.times.size()) << r.output;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The time and the 12 values of a record line. Of these only the time is compared here.
        ASSERT_EQ(rows[i].size(), 13u) << r.output;
        EXPECT_EQ(rows[i][0], c.times[i]) << "row " << i;
    }
}

constexpr const char kZeros[] = " 0 0 0 0 0 0 0 0 0 0 0 0\r\n";

// Times are milliseconds since the first row of the session drawn. From 9:5:7:42 to 9:5:8:5 is
// 1005 - 42 = 963 ms, hence 0.963. From 23:59:59:900 to 0:0:0:0 counts as 100 ms forwards, but
// 10:0:1:0 to 9:0:0:0 as backwards. A step of 60000 ms (10:0:0:0 to 10:1:0:0) stays in the
// session; 60001 ms (to 10:2:0:1) starts a new one, as do the 90 s across midnight. The names
// become parts of test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Tool, RecordPlotTable,
    ::testing::Values(
        TableCase{"MillisecondsAreAFieldNotAFraction",
                  "9:5:7:42 -780 800 98 15 -21.593 -21.593 -0.13 0 0.1 0 -1e-007 2.5e+006\r\n"
                  "9:5:7:142 1 2 3 4 5 6 7 8 9 10 11 12\r\n9:5:8:5 0 0 0 0 0 0 0 0 0 0 0 0\r\n",
                  0,
                  {"0.000", "0.100", "0.963"}},
        TableCase{"AcrossMidnight",
                  "23:59:59:900 0 0 0 0 0 0 0 0 0 0 0 0\r\n0:0:0:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n"
                  "0:0:1:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n",
                  0,
                  {"0.000", "0.100", "1.100"}},
        // A line the disk cut short, another program's text, a line with a
        // value that is no number: skipped, the rest drawn.
        TableCase{"SkipsLinesThatAreNotRecordLines",
                  "10:0:0:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n10:0:0:100 1 2 3\r\nstarted logging\r\n"
                  "10:0:0:200 0 0 0 0 0 0 x 0 0 0 0 0\r\n10:0:0:300 0 0 0 0 0 0 0 0 0 0 0 0\r\n",
                  0,
                  {"0.000", "0.300"}},
        TableCase{"LineFeedAloneIsAccepted", "10:0:0:0 1 2 3 4 5 6 7 8 9 10 11 12\n10:0:0:100 1 2 3 4 5 6 7 8 9 10 11 12\n",
                  0, {"0.000", "0.100"}},
        // A record.txt is appended to by every recording: the last session
        // is drawn, a session ending where the time runs backwards or jumps
        // ahead by more than a minute (a minute itself is one session).
        TableCase{"TimeRunningBackwardsStartsASession",
                  "10:0:0:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n10:0:1:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n"
                  "9:0:0:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n9:0:0:500 0 0 0 0 0 0 0 0 0 0 0 0\r\n",
                  0,
                  {"0.000", "0.500"}},
        TableCase{"AJumpOfMoreThanAMinuteStartsASession",
                  "10:0:0:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n10:1:0:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n"
                  "10:2:0:1 0 0 0 0 0 0 0 0 0 0 0 0\r\n",
                  0,
                  {"0.000"}},
        TableCase{"APauseAcrossMidnightLongerThanAMinuteStartsASession",
                  "23:59:0:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n0:0:30:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n",
                  0,
                  {"0.000"}},
        // can-frame-player decode's CSV: a header, then time stamps in seconds.
        TableCase{"DecodedCapture",
                  "time,id,steering,palstance,throttle,brake,signal268a,signal268b,signal3B6,signal260,"
                  "signal605a,signal605b,signal601a,signal601b\n"
                  "1797905828.593422,0x264,120,20,0,0,0,0,0,0,0,0,0,0\n"
                  "1797905828.603422,0x279,120,20,39.2,0,0,0,0,0,0,0,8.86e-05,0\n"
                  "1797905800.000000,0x279,120,20,39.2,0,0,0,0,0,0,0,0,0\n"
                  "1797905800.250000,0x279,120,20,39.2,0,0,0,0,0,0,0,0,0\n",
                  0,
                  {"0.000", "0.250"}},
        TableCase{"EmptyFile", "", 1, {}},
        TableCase{"NoRecordLine", "hello\r\n1:2:3 0 0\r\n", 1, {}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

using RecordPlot = RecordDirTest;

TEST_F(RecordPlot, DrawsASampleDriveAcrossMidnight) {
    if (!HaveGnuplot()) GTEST_SKIP() << "gnuplot is not installed (tools/install-deps.sh plot)";
    // The start lies ten seconds before midnight and the lines are 0.1 s apart, so the clock wraps
    // after 100 of the 300 lines and the last one is 299 * 0.1 s from the first.
    const ProcessResult sample = RunProcess({RECORD_SAMPLE, "-s", "23:59:50", "-n", "300"});
    ASSERT_EQ(sample.exitCode, 0);
    const auto record = Path("record.txt");
    Put(record, sample.output);

    // The time axis is checked through the table, since the picture below is only checked for its
    // size.
    const ProcessResult table = RunProcess({RECORD_PLOT, "--table", record.string()});
    ASSERT_EQ(table.exitCode, 0);
    const auto rows = TableRows(table.output);
    ASSERT_EQ(rows.size(), 300u);
    EXPECT_EQ(rows.back()[0], "29.900");  // one continuous axis past 0:0:0

    const auto png = Path("drive.png");
    const ProcessResult plot = RunProcess({RECORD_PLOT, "-s", "800x700", "-t", "sample drive", "-o", png.string(),
                                           record.string()});
    ASSERT_EQ(plot.exitCode, 0);
    // The u suffixes give the pair the same element type as the one PngSize returns.
    EXPECT_EQ(PngSize(Bytes(png)), std::make_pair(800u, 700u));
}

TEST_F(RecordPlot, DrawsWhatTheRecorderWrote) {
    if (!HaveGnuplot()) GTEST_SKIP() << "gnuplot is not installed (tools/install-deps.sh plot)";
    const auto record = Path("record.txt");
    // Three lines, with steering at 0, 10 and 20. The recorder is called inside this process
    // because it takes its values from this process's Signals().
    for (int i = 0; i < 3; ++i) {
        (Signals().steering).store(10.0f * static_cast<float>(i));
        ASSERT_TRUE(RecordTick(record.string().c_str()));
    }
    // Next to the picture by default: record.txt -> record.png.
    const ProcessResult plot = RunProcess({RECORD_PLOT, record.string()});
    ASSERT_EQ(plot.exitCode, 0);
    // Without -s the picture is 1600 x 1400.
    EXPECT_EQ(PngSize(Bytes(Path("record.png"))), std::make_pair(1600u, 1400u));
}

// File names and titles reach gnuplot as text it never runs: backticks are
// command substitution in gnuplot's double-quoted strings.
TEST_F(RecordPlot, NamesWithBackticksQuotesDollarsAndLineBreaksAreOnlyText) {
    if (!HaveGnuplot()) GTEST_SKIP() << "gnuplot is not installed (tools/install-deps.sh plot)";
    const ProcessResult sample = RunProcess({RECORD_SAMPLE, "-n", "20"});
    ASSERT_EQ(sample.exitCode, 0);
    // Holds both kinds of quotes, a doubled single quote (gnuplot's way to write one inside a
    // single-quoted string), a dollar name, a backslash and a line break. It has no slash, so it
    // is still one file name.
    const std::string stem = "`touch PWNED` it's \"$HOME\" \\ ''\nline";
    Put(dir_ / (stem + ".txt"), sample.output);
    // Ends in a backslash, which would escape the closing quote if the title were put into a
    // double-quoted string as it is.
    const std::string title = "t`touch PWNED`\"'$x\nsecond \\";
    const std::vector<std::vector<std::string>> runs = {
        {stem + ".txt"},  // title and picture named after the file
        {"-t", title, "-o", "`touch PWNED`\n'\".png", stem + ".txt"},
    };
    for (const auto& args : runs) {
        // After -c and the script, sh takes the next argument as $0 and the rest as "$@": the
        // directory goes to cd, and the tool with its options to exec. The odd names travel as
        // arguments and are not part of the script, so this shell does not expand them. The cd
        // matters for the check below: a `touch PWNED` that did run would leave its file in dir_.
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" 2>&1", dir_.string(), RECORD_PLOT,
                                         "-s", "400x300"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("PWNED")));
    // The first run's picture, named after the record file. Finding it under this exact name shows
    // that no character was lost or changed on the way.
    EXPECT_EQ(PngSize(Bytes(dir_ / (stem + ".png"))), std::make_pair(400u, 300u));
    EXPECT_EQ(PngSize(Bytes(dir_ / "`touch PWNED`\n'\".png")), std::make_pair(400u, 300u));
}

// gnuplot sends the picture to standard output when it cannot open the file.
TEST_F(RecordPlot, AnOutputThatCannotBeWrittenIsOneLineOfErrorAndNoPicture) {
    if (!HaveGnuplot()) GTEST_SKIP() << "gnuplot is not installed (tools/install-deps.sh plot)";
    const auto record = Path("record.txt");
    Put(record, "10:0:0:0 1 2 3 4 5 6 7 8 9 10 11 12\r\n10:0:0:100 1 2 3 4 5 6 7 8 9 10 11 12\r\n");
    // Three ways to fail: a directory that does not exist, a path that is itself a directory, and
    // a device that can be opened but refuses writes as if the disk were full.
    for (const std::string& out : {Path("missing/x.png").string(), dir_.string(), std::string("/dev/full")}) {
        const ProcessResult r =
            RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", RECORD_PLOT, "-o", out, record.string()});
        EXPECT_EQ(r.exitCode, 1) << out;
        // rfind with position 0 tests for a beginning. The reason after the colon is left open.
        EXPECT_EQ(r.output.rfind("record-plot: cannot write '" + out + "': ", 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

// Four sessions: two lines, a jump of two minutes, three lines, the clock
// set back, one line, and a last one of two lines.
constexpr const char kFourSessions[] =
    "10:0:0:0 1 0 0 0 0 0 0 0 0 0 0 0\r\n10:0:0:100 1 0 0 0 0 0 0 0 0 0 0 0\r\n"
    "10:2:0:0 2 0 0 0 0 0 0 0 0 0 0 0\r\n10:2:0:100 2 0 0 0 0 0 0 0 0 0 0 0\r\n10:2:0:200 2 0 0 0 0 0 0 0 0 0 0 0\r\n"
    "8:0:0:0 3 0 0 0 0 0 0 0 0 0 0 0\r\n"
    "8:5:0:0 4 0 0 0 0 0 0 0 0 0 0 0\r\n8:5:0:300 4 0 0 0 0 0 0 0 0 0 0 0\r\n";

// The steering value equals the session's number, so the second column tells which session a row
// came from. Sessions are counted from 1 in file order.
TEST_F(RecordPlot, DrawsTheLastSessionByDefaultAnotherOrAllOnAskingAndSaysHowManyThereAre) {
    const auto record = Path("record.txt");
    Put(record, kFourSessions);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> steering;  // second column of each row
        std::vector<std::string> times;
    };
    // With --all the next session starts 1 ms after the last row of the one before: 0.100 is
    // followed by 0.101, 0.301 by 0.302, and that by 0.303. The last session's own 300 ms then end
    // at 0.603.
    const Case cases[] = {
        {{}, {"4", "4"}, {"0.000", "0.300"}},
        {{"--session", "2"}, {"2", "2", "2"}, {"0.000", "0.100", "0.200"}},
        {{"--session=1"}, {"1", "1"}, {"0.000", "0.100"}},
        // One after the other on one axis.
        {{"--all"}, {"1", "1", "2", "2", "2", "3", "4", "4"},
         {"0.000", "0.100", "0.101", "0.201", "0.301", "0.302", "0.303", "0.603"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {RECORD_PLOT, "--table"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(record.string());
        const ProcessResult r = RunProcess(argv);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto rows = TableRows(r.output);
        ASSERT_EQ(rows.size(), c.times.size()) << r.output;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], c.times[i]) << r.output;
            EXPECT_EQ(rows[i][1], c.steering[i]) << r.output;
        }
    }

    // Run without --table, so a picture would be due if the session existed.
    const ProcessResult none =
        RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", RECORD_PLOT, "--session", "5", record.string()});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.output, "record-plot: " + record.string() + " holds 4 session(s); there is no session 5\n");
    // Has to come before the drawing below, which creates this very file.
    EXPECT_FALSE(std::filesystem::exists(Path("record.png")));

    if (!HaveGnuplot()) GTEST_SKIP() << "gnuplot is not installed (tools/install-deps.sh plot)";
    const ProcessResult drawn =
        RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", RECORD_PLOT, "-s", "800x700", record.string()});
    EXPECT_EQ(drawn.exitCode, 0);
    // Both streams are merged and compared whole: first the notice that there are other sessions,
    // then the picture's name.
    EXPECT_EQ(drawn.output, "record-plot: " + record.string() +
                                " holds 4 sessions; drawing session 4 (--session N or --all for others)\n" +
                                Path("record.png").string() + "\n");
}

// Signals that never move (a brake never pressed, a position before the
// first fix, values that are not numbers) draw without a word from gnuplot.
TEST_F(RecordPlot, FlatAndMissingSignalsDrawWithoutWarnings) {
    if (!HaveGnuplot()) GTEST_SKIP() << "gnuplot is not installed (tools/install-deps.sh plot)";
    // Equal values give an axis range of no width, which gnuplot warns about when left to itself.
    // The single line has no width in time either.
    const struct {
        const char* name;
        const char* record;
    } cases[] = {
        {"zeros", "10:0:0:0 0 0 0 0 0 0 0 0 0 0 0 0\r\n10:0:0:100 0 0 0 0 0 0 0 0 0 0 0 0\r\n"},
        {"one line", "10:0:0:0 1 2 3 4 5 6 7 8 9 10 11 12\r\n"},
        {"not numbers", "10:0:0:0 nan inf -inf 1e+038 0 0 0 0 0 0 35.6 139.7\r\n10:0:0:100 nan inf -inf 1e+038 0 0 0 0 0 0 35.6 139.7\r\n"},
    };
    for (const auto& c : cases) {
        const auto record = Path("record.txt");
        Put(record, c.record);
        const ProcessResult plot = RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", RECORD_PLOT, "-s", "800x700",
                                               "-o", Path("flat.png").string(), record.string()});
        EXPECT_EQ(plot.exitCode, 0) << c.name;
        // Standard error is merged in, so a warning would show up here as extra text.
        EXPECT_EQ(plot.output, Path("flat.png").string() + "\n") << c.name;
        EXPECT_EQ(PngSize(Bytes(Path("flat.png"))), std::make_pair(800u, 700u)) << c.name;
    }
}

// --help and --version on stdout; a wrong command line is one line of error
// that says where to look, on stderr, with exit status 2.
TEST_F(RecordPlot, CommandLine) {
    // The file holds a good record line, so the errors below can come from the arguments alone.
    const auto record = Path("record.txt");
    Put(record, "10:0:0:0 1 2 3 4 5 6 7 8 9 10 11 12\r\n");
    for (const char* help : {"-h", "--help"}) {
        const ProcessResult r = RunProcess({RECORD_PLOT, help});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output.rfind("Usage: record-plot ", 0), 0u) << r.output;
        // The digits are the exit statuses. The spaces around them keep a digit elsewhere in the
        // text from matching.
        for (const char* listed : {"  0  ", "  1  ", "  2  ", "--session N", "--all"})
            EXPECT_NE(r.output.find(listed), std::string::npos) << listed;
    }
    const ProcessResult version = RunProcess({RECORD_PLOT, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "record-plot (Velmar) " VELMAR_VERSION "\n");

    // Each error is the beginning of the message. A bad size is reported under the long name
    // --size even when -s was typed, whereas a missing value is reported under the option as
    // typed.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } wrong[] = {
        {{"--colour", "red", record.string()}, "unknown option '--colour'"},
        {{"-s", "big", record.string()}, "--size wants WIDTHxHEIGHT in pixels, not 'big'"},
        {{"--session=0", record.string()}, "--session wants a session number from 1, not '0'"},
        {{"--session", "2", "--all", record.string()}, "--session and --all exclude each other"},
        {{"--all=yes", record.string()}, "option '--all' takes no value"},
        {{record.string(), "-o"}, "option '-o' needs a value"},
        {{record.string(), record.string()}, "one FILE only"},
        {{}, "no FILE given"},
    };
    for (const auto& w : wrong) {
        // The order of the redirections counts: standard error first goes to where standard output
        // leads, then standard output is thrown away. What is captured is therefore standard error
        // alone; the other way round both would be lost.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null", RECORD_PLOT};
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        const ProcessResult r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, 2) << w.error;
        EXPECT_EQ(r.output.rfind(std::string("record-plot: ") + w.error, 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_TRUE(r.output.ends_with("; try 'record-plot --help'\n")) << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("record.png")));

    // --opt=value is --opt value.
    if (!HaveGnuplot()) GTEST_SKIP() << "gnuplot is not installed (tools/install-deps.sh plot)";
    const ProcessResult r =
        RunProcess({RECORD_PLOT, "--size=640x480", "--title=t", "--out=" + Path("eq.png").string(), record.string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(PngSize(Bytes(Path("eq.png"))), std::make_pair(640u, 480u));
}

// A file that is missing or holds no record line gives status 1, a command line without a file
// gives 2. All of this is settled without gnuplot, so the test has no skip.
TEST_F(RecordPlot, RefusesAFileWithNoRecordAndWritesNoPicture) {
    const auto record = Path("record.txt");
    Put(record, "not a record\r\n");
    EXPECT_EQ(RunProcess({RECORD_PLOT, "-o", Path("x.png").string(), record.string()}).exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
    EXPECT_EQ(RunProcess({RECORD_PLOT, Path("missing.txt").string()}).exitCode, 1);
    EXPECT_EQ(RunProcess({RECORD_PLOT}).exitCode, 2);
}

}  // namespace
