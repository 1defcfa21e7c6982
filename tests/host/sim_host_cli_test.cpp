// The shipped sim-host program, run as a child process.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/run_process.h"
#include "shared_record/shared_record.h"

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SimHostCli : public ::testing::Test {
protected:
    void SetUp() override {
        // A name of its own per run: the same test may run at once from two
        // build trees on one machine.
        std::random_device random;
        dir_ = fs::path(::testing::TempDir()) /
               ("sim_host_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(random()) + std::to_string(random()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs sim-host with stderr joined to stdout.
    ProcessResult Host(std::vector<std::string> args) {
#ifdef _WIN32
        std::vector<std::string> argv = {SIM_HOST_PATH};  // RunProcess joins them there
#else
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SIM_HOST_PATH};
#endif
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv);
    }

    fs::path Write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    std::string Scenario(const char* name) { return std::string(SCENARIO_DIR) + "/" + name; }

    fs::path dir_;
};

TEST_F(SimHostCli, RunsAScenarioAndWritesTraceAndCsv) {
    const fs::path trace = dir_ / "trace.txt", csv = dir_ / "steps.csv";
    const ProcessResult r = Host({"-D", "SARNOBEL=" SARNOBEL_PATH, "--trace", trace.string(), "--csv", csv.string(),
                                  Scenario("control_on_off.scn")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("\"Marvoth\" version \"10.2.0\""));
    const std::string t = Slurp(trace);
    EXPECT_THAT(t, HasSubstr("# 14: report Tree\nmain thing:Tree.QueryInterface IF8CarInstance -> none\n# 15:"));
    EXPECT_THAT(t, HasSubstr("main car:A.SetDrivingInputsHandler h3\nmain car:A.AddDestroyHandler h4\n"));
    const std::string rows = Slurp(csv);
    EXPECT_EQ(rows.rfind("step,time,car,throttle,brake,steering,fourth,fed,x,y,heading,speed\n", 0), 0u);
    EXPECT_THAT(rows, HasSubstr(",A,0.300000012,0,0.100000001,7,"));
}

TEST_F(SimHostCli, ParseErrorNamesFileAndLine) {
    const fs::path s = Write("bad.scn", "spawn A\n# fine so far\nspawn B 1 two\n");
    const ProcessResult r = Host({s.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.output, s.string() + ":3: 'spawn': argument 3 is 'two', expected a finite number: spawn CAR [X Y HEADING SPEED]\n");
}

TEST_F(SimHostCli, FailedExpectationEndsTheRunWithItsLine) {
    const fs::path s = Write("expect.scn",
                             "load ${SARNOBEL}\n"
                             "expect-caption controlVehicleWithCANMenu \"Stop control with CAN\"\n"
                             "echo \"not reached\"\n");
    const ProcessResult r = Host({"-D", "SARNOBEL=" SARNOBEL_PATH, s.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.output, HasSubstr(s.string() + ":2: caption is \"Start control with CAN\", expected \"Stop control with CAN\""));
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("not reached")));
}

TEST_F(SimHostCli, MissingPluginIsAnError) {
    const fs::path s = Write("missing.scn", "load /nonexistent/libNothing.so\n");
    const ProcessResult r = Host({s.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.output, HasSubstr(":1: cannot load plug-in '/nonexistent/libNothing.so'"));
}

TEST_F(SimHostCli, WaitFileGoesOnOnceThePathExistsAndFailsAfterItsLimit) {
    const fs::path ready = dir_ / "ready";
    const fs::path s = Write("wait.scn", "wait-file " + ready.string() + " 2000\necho go\nwait-file " +
                                             (dir_ / "never").string() + " 50\n");
    std::ofstream(ready) << "";
    const ProcessResult r = Host({s.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.output, HasSubstr("go\n"));
    EXPECT_THAT(r.output, HasSubstr(":3: '" + (dir_ / "never").string() + "' did not appear within 50 ms"));
}

TEST_F(SimHostCli, BadCommandLineIsRefused) {
    EXPECT_EQ(Host({}).exitCode, 2);
    EXPECT_EQ(Host({"--rate", "0", "x.scn"}).exitCode, 2);
    EXPECT_EQ(Host({"--bogus", "x.scn"}).exitCode, 2);
    EXPECT_EQ(Host({(dir_ / "absent.scn").string()}).exitCode, 3);
}

TEST_F(SimHostCli, RunsUntilTheGivenTimeAndDrawsThePaths) {
    const fs::path s = Write("drive.scn",
                             "spawn A 0 0 0 5\n"
                             "inputs A 0.5 0 0.6\n"
                             "spawn B 0 -5 0 5\n");
    const fs::path csv = dir_ / "steps.csv", png = dir_ / "paths.png";
    const ProcessResult r = Host({"--rate", "200", "--until", "0.5", "--csv", csv.string(), "--png", png.string(),
                                  s.string()});
#ifdef _WIN32
    // The run happens; the picture is refused, and the status says so.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "sim-host: cannot run gnuplot: the Windows build of sim-host draws no pictures\n");
    EXPECT_THAT(Slurp(csv), HasSubstr("\n100,0.495000,A,"));
#else
    if (r.exitCode == 3 && r.output.find("gnuplot") != std::string::npos) GTEST_SKIP() << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string rows = Slurp(csv);
    EXPECT_THAT(rows, HasSubstr("\n100,0.495000,A,"));  // step 100 of 200 per second
    EXPECT_EQ(Slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
#endif
}

// Every way a run can fail ends with a message and a non-zero status, with
// file:line where a line is to blame.
struct FailureCase {
    const char* name;
    const char* scenario;  // nullptr: the scenario is a directory
    std::vector<std::string> options;
    bool stdoutFull;  // standard output on /dev/full
    int exitCode;
    const char* message;  // after "SCENARIO" or "sim-host"
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SimHostFailure : public SimHostCli, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SimHostFailure, IsReportedAndEndsNonZero) {
    const FailureCase& c = GetParam();
    const std::string scenario = c.scenario == nullptr ? dir_.string() : Write("run.scn", c.scenario).string();
#ifdef _WIN32
    // Windows has no /dev/full, and a folder opened as a file fails there as
    // "Permission denied".
    if (c.stdoutFull || c.scenario == nullptr || std::count(c.options.begin(), c.options.end(), "/dev/full") > 0)
        GTEST_SKIP() << "needs /dev/full or POSIX error texts";
    std::vector<std::string> argv = {SIM_HOST_PATH};
#else
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     c.stdoutFull ? "exec \"$0\" \"$@\" 2>&1 >/dev/full" : "exec \"$0\" \"$@\" 2>&1",
                                     SIM_HOST_PATH};
#endif
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(scenario);
    const ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    std::string message = c.message;
    if (const auto at = message.find("%DIR%"); at != std::string::npos) message.replace(at, 5, dir_.string());
    const std::string where = message.rfind(":1", 0) == 0 || message.rfind(":2", 0) == 0 ? scenario : "sim-host";
    EXPECT_THAT(r.output, HasSubstr(where + message));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SimHostFailure,
    ::testing::Values(
        FailureCase{"ScenarioIsADirectory", nullptr, {}, false, 3, ": cannot read '%DIR%': Is a directory"},
        FailureCase{"CsvCannotBeWritten", "spawn A\nstep 2\n", {"--csv", "/dev/full"}, false, 3,
                    ": cannot write the CSV '/dev/full': No space left on device"},
        FailureCase{"TraceCannotBeWritten", "spawn A\necho hi\n", {"--trace", "/dev/full"}, false, 3,
                    ":1: cannot write the trace '/dev/full': No space left on device"},
        FailureCase{"StandardOutputCannotBeWritten", "spawn A\necho hi\n", {}, true, 3,
                    ":2: cannot write standard output: No space left on device"},
        FailureCase{"TraceOnStandardOutputCannotBeWritten", "spawn A\n", {"--trace", "-"}, true, 3,
                    ":1: cannot write standard output: No space left on device"},
        // Refused before anything runs, at the rate of the command line.
        FailureCase{"StepsBeyondTheLongestWait", "step 1e12\n", {"--rate=200"}, false, 2,
                    ":1: 'step': argument 1 is '1e12', expected a whole number of steps from 0 to 200000000 (1000000 s "
                    "at 200 steps per second, the longest a wait may take): step N"},
        FailureCase{"WaitBeyondTheLongestWait", "spawn A\nwait 1000000001\n", {}, false, 2,
                    ":2: 'wait': argument 1 is '1000000001', expected a whole number of milliseconds from 0 to "
                    "1000000000 (1000000 s, the longest a wait may take): wait MS"},
        FailureCase{"RunUntilBeyondTheLongestWait", "run-until 1e15\n", {}, false, 2,
                    ":1: 'run-until': argument 1 is '1e15', expected a number of seconds from 0 to 1000000 (the longest a wait "
                    "may take): run-until SECONDS"},
        FailureCase{"RunUntilInfinity", "spawn A\nrun-until inf\n", {}, false, 2,
                    ":2: 'run-until': argument 1 is 'inf', expected a number of seconds from 0 to 1000000 (the longest a wait "
                    "may take): run-until SECONDS"},
        FailureCase{"RunUntilNotANumber", "run-until nan\n", {}, false, 2,
                    ":1: 'run-until': argument 1 is 'nan', expected a number of seconds from 0 to 1000000 (the longest a wait "
                    "may take): run-until SECONDS"},
        FailureCase{"RunUntilNegative", "run-until -1\n", {}, false, 2,
                    ":1: 'run-until': argument 1 is '-1', expected a number of seconds from 0 to 1000000 (the longest a wait "
                    "may take): run-until SECONDS"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a scenario may hold, and what touch does to what is there: the
// reading is bounded (a device without end, a line without end, even once
// ${} are replaced), numbers the car or a float cannot hold are refused, a
// NUL cannot cut a path short, and touch neither empties a file nor waits on
// a FIFO. %DIR% is the test's folder.
struct ScenarioCase {
    const char* name;
    std::string scenario;  // written to run.scn, unless `device` is given
    const char* device;    // the scenario is this path instead (POSIX only)
    std::vector<std::string> options;
    int exitCode;
    std::string message;  // in the output; ":N: ..." follows the scenario's path
    std::function<void(const fs::path& dir)> prepare, check;
};

void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

class SimHostScenario : public SimHostCli, public ::testing::WithParamInterface<ScenarioCase> {};

std::string WithDir(std::string text, const fs::path& dir) {
    for (std::size_t at; (at = text.find("%DIR%")) != std::string::npos;) text.replace(at, 5, dir.string());
    return text;
}

TEST_P(SimHostScenario, IsBoundedAndRefusedOrCarriedOut) {
    const ScenarioCase& c = GetParam();
#ifdef _WIN32
    if (c.device != nullptr || c.name == std::string_view("TouchOnAFifoDoesNotWait"))
        GTEST_SKIP() << "needs a POSIX device or FIFO";
    std::vector<std::string> argv = {SIM_HOST_PATH};
#else
    // A guard against a hang only: a sound run takes well under a second.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec timeout 120 \"$0\" \"$@\" 2>&1", SIM_HOST_PATH};
#endif
    if (c.prepare) c.prepare(dir_);
    const std::string scenario = c.device != nullptr ? c.device : Write("run.scn", WithDir(c.scenario, dir_)).string();
    for (const std::string& o : c.options) argv.push_back(WithDir(o, dir_));
    argv.push_back(scenario);
    const ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output.substr(0, 2000);
    const std::string message = WithDir(c.message, dir_);
    EXPECT_THAT(r.output, HasSubstr(message.rfind(":", 0) == 0 ? scenario + message : message));
    EXPECT_LT(r.output.size(), 2000u) << "a refusal is one short line";
    if (c.check) c.check(dir_);
}

void MakeFifo(const fs::path& path) {
#ifndef _WIN32
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
#else
    (void)path;
#endif
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Inputs, SimHostScenario,
    ::testing::Values(
        ScenarioCase{"ADeviceWithoutEnd", "", "/dev/zero", {}, 2,
                     "/dev/zero: more than 1048576 bytes; a scenario is at most that", {}, {}},
        ScenarioCase{"ALineWithoutEnd", "echo " + std::string(100000, 'x') + "\n", nullptr, {}, 2,
                     ":1: the line is longer than 65536 characters", {}, {}},
        ScenarioCase{"ALineTooLongOnceExpanded", "echo go\necho ${X}${X}${X}${X}\n", nullptr,
                     {"-D", "X=" + std::string(20000, 'x')},  // a Windows command line holds at most 32767 characters
                     2, ":2: the line is longer than 65536 characters once ${} are replaced", {}, {}},
        ScenarioCase{"NotFiniteNumbersForTheCar", "spawn A nan inf 1e308 -inf\n", nullptr, {}, 2,
                     ":1: 'spawn': argument 2 is 'nan', expected a finite number: spawn CAR [X Y HEADING SPEED]", {}, {}},
        ScenarioCase{"AnInfiniteSpeed", "spawn A 0 0 90 inf\n", nullptr, {}, 2,
                     ":1: 'spawn': argument 5 is 'inf', expected a finite number: spawn CAR [X Y HEADING SPEED]", {}, {}},
        ScenarioCase{"AnInputNoFloatHolds", "spawn A\ninputs A 0.5 0 1e308\n", nullptr, {}, 2,
                     ":2: 'inputs': argument 4 is '1e308', expected a number a float holds (or nan, inf, -inf): "
                     "inputs CAR THROTTLE BRAKE STEERING [FOURTH]", {}, {}},
        ScenarioCase{"ANulInAPath", "echo go\ntouch %DIR%/ab\0cd\n"s, nullptr, {}, 2, ":2: the line holds a NUL byte",
                     nullptr, [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "ab")); }},
        ScenarioCase{"TouchCreatesAnAbsentFileEmpty", "touch %DIR%/ready\necho done\n", nullptr, {}, 0, "done\n",
                     nullptr,
                     [](const fs::path& dir) {
                         EXPECT_TRUE(fs::is_regular_file(dir / "ready"));
                         EXPECT_EQ(Slurp(dir / "ready"), "");
                     }},
        ScenarioCase{"TouchKeepsTheBytesOfAFileAndUpdatesItsTime", "touch %DIR%/kept\necho done\n", nullptr, {}, 0,
                     "done\n",
                     [](const fs::path& dir) {
                         std::ofstream(dir / "kept", std::ios::binary) << "keep these bytes";
                         fs::last_write_time(dir / "kept", fs::last_write_time(dir / "kept") - std::chrono::hours(48));
                     },
                     [](const fs::path& dir) {
                         EXPECT_EQ(Slurp(dir / "kept"), "keep these bytes");
                         EXPECT_GT(fs::last_write_time(dir / "kept"),
                                   fs::file_time_type::clock::now() - std::chrono::hours(24));
                     }},
        ScenarioCase{"TouchOnAFifoDoesNotWait", "touch %DIR%/fifo\necho done\n", nullptr, {}, 0, "done\n",
                     [](const fs::path& dir) { MakeFifo(dir / "fifo"); },
                     [](const fs::path& dir) { EXPECT_TRUE(fs::is_fifo(dir / "fifo")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An output that is an input is refused before anything is written, by
// the file it names, whatever link or name leads there: the scenario, and a
// plug-in the scenario loads (a copy here, so that a fault destroys no build).
enum class Input { kScenario, kPlugin };
enum class Via { kSamePath, kSymlink, kHardLink };

struct OutputCase {
    const char* name;
    const char* option;
    Input input;
    Via via;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class SimHostOutputIsInput : public SimHostCli, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(SimHostOutputIsInput, IsRefusedAndTheInputKeepsItsBytes) {
    const OutputCase& c = GetParam();
    const fs::path plugin = dir_ / ("plug" + fs::path(SARNOBEL_PATH).extension().string());
    fs::copy_file(SARNOBEL_PATH, plugin);
    const fs::path scenario = Write("run.scn", "load " + plugin.string() + "\nspawn A\nstep 2\n");
    const fs::path input = c.input == Input::kScenario ? scenario : plugin;
    fs::path output = input;
    std::error_code ec;
    if (c.via == Via::kSymlink) fs::create_symlink(input, output = dir_ / "symlink", ec);
    if (c.via == Via::kHardLink) fs::create_hard_link(input, output = dir_ / "hardlink", ec);
    if (ec) GTEST_SKIP() << "cannot make the link here: " << ec.message();
    const std::string before = Slurp(input);

    const ProcessResult r = Host({c.option, output.string(), scenario.string()});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    const std::string what = c.input == Input::kScenario ? "the scenario '" + scenario.string() + "'"
                                                         : "the plug-in '" + plugin.string() + "' of line 1";
    EXPECT_EQ(r.output, "sim-host: " + std::string(c.option) + " '" + output.string() + "' is " + what +
                            " (an output may not overwrite an input)\n");
    EXPECT_TRUE(Slurp(input) == before) << "the input was written over";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SimHostOutputIsInput,
    ::testing::Values(OutputCase{"CsvIsTheScenario", "--csv", Input::kScenario, Via::kSamePath},
                      OutputCase{"TraceIsTheScenario", "--trace", Input::kScenario, Via::kSamePath},
                      OutputCase{"PngIsTheScenario", "--png", Input::kScenario, Via::kSamePath},
                      OutputCase{"CsvIsThePlugin", "--csv", Input::kPlugin, Via::kSamePath},
                      OutputCase{"TraceIsASymlinkToThePlugin", "--trace", Input::kPlugin, Via::kSymlink},
                      OutputCase{"CsvIsASymlinkToTheScenario", "--csv", Input::kScenario, Via::kSymlink},
                      OutputCase{"PngIsAHardLinkToThePlugin", "--png", Input::kPlugin, Via::kHardLink},
                      OutputCase{"TraceIsAHardLinkToTheScenario", "--trace", Input::kScenario, Via::kHardLink}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32  // gnuplot, /dev/full: POSIX only
// Car names and the picture's path reach gnuplot as text it never runs:
// backticks are command substitution in gnuplot's double-quoted strings.
TEST_F(SimHostCli, NamesWithBackticksQuotesDollarsAndLineBreaksAreOnlyText) {
    const fs::path s = Write("names.scn",
                             "spawn \"`touch PWNED` it's \\\"$HOME\\\" \\\\\" 0 0 0 5\n"
                             "spawn ${CAR} 0 -5 0 5\n"
                             "step 5\n");
    const std::string png = "`touch PWNED`\n'\"$x.png";
    const ProcessResult r = RunProcess({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" 2>&1", dir_.string(), SIM_HOST_PATH,
                                        "-D", "CAR=b`touch PWNED`\nl'\"", "--png", png, s.string()});
    if (r.exitCode == 3 && r.output.find("cannot run gnuplot") != std::string::npos) GTEST_SKIP() << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(dir_ / "PWNED"));
    EXPECT_EQ(Slurp(dir_ / png).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// gnuplot sends the picture to standard output when it cannot open the
// file; the path is tried before the run, which then does not start. A
// picture that cannot be written at the end is an error too.
TEST_F(SimHostCli, APictureThatCannotBeWrittenIsOneLineOfError) {
    const fs::path s = Write("echo.scn", "echo ran\n");
    for (const std::string& png : {(dir_ / "missing" / "x.png").string(), dir_.string()}) {
        const ProcessResult r = Host({"--png", png, s.string()});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.output.rfind("sim-host: cannot write '" + png + "': ", 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    const ProcessResult r = Host({"--png", "/dev/full", s.string()});
    if (r.exitCode == 3 && r.output.find("cannot run gnuplot") != std::string::npos) GTEST_SKIP() << r.output;
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "ran\nsim-host: cannot write '/dev/full': No space left on device\n");
}
#endif

// A second process publishes the record; the host program's plug-in reads it.
TEST_F(SimHostCli, CarInTheHostDrivesOnTheRecordThatAnotherProcessPublished) {
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok);
    PublishDrivingInputs(bridge.view, -195, 2.25, 12);  // -0.25, 0.75, 0.8
    const ProcessResult r = Host({"-D", "SARNOBEL=" SARNOBEL_PATH, "-D", "GAS=0.75", "-D", "BRAKE=0.8", "-D",
                                  "STEER=-0.25", Scenario("drive_from_record.scn")});
    ReleaseSharedRecord(bridge.mapping, bridge.view);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A bridge process writes the record while the host program runs (on
// Windows: the named mapping, from a Windows writer). Every step the plug-in
// fed shows, field by field, a value the writer had stored, never an older
// one after a newer (the fields change one at a time, not as a unit); the
// last values stay once the writer has gone, as the plug-in keeps the record
// open.
TEST_F(SimHostCli, CarFollowsTheRecordWhileAnotherProcessWritesIt) {
    // steering, gas, brake: each field's values differ, so their order shows.
    const std::array<std::array<const char*, 3>, 3> written = {
        {{"0.5", "0.25", "0"}, {"-0.75", "0", "0.5"}, {"0.125", "1", "0.0625"}}};
    const fs::path ready = dir_ / "ready", go = dir_ / "go", csv = dir_ / "steps.csv";
    std::vector<std::string> writerArgs = {RECORD_WRITER_PATH, "play", ready.string(), go.string(), "500"};
    for (const auto& fields : written) writerArgs.insert(writerArgs.end(), fields.begin(), fields.end());
    ProcessResult writer;
    std::thread bridge([&] { writer = RunProcess(writerArgs); });
    const fs::path s = Write("follow.scn",
                             "wait-file " + ready.string() + " 20000\n"
                             "load ${SARNOBEL}\n"
                             "spawn A 0 0 90 2\n"
                             "inputs A 0.875 0.875 0.875 7\n"
                             "click controlVehicleWithCANMenu\n"
                             "touch " + go.string() + "\n"
                             "report A\n"
                             "wait 2000\n");
    const ProcessResult r = Host({"-D", "SARNOBEL=" SARNOBEL_PATH, "--csv", csv.string(), s.string()});
    bridge.join();
    ASSERT_EQ(writer.exitCode, 0) << writer.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // step,time,car,throttle,brake,steering,fourth,fed,...
    std::istringstream rows(Slurp(csv));
    std::string line;
    std::getline(rows, line);
    std::array<std::size_t, 3> at{0, 0, 0};  // per field: index of the newest value seen
    int fed = 0;
    std::array<std::string, 3> last;
    while (std::getline(rows, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
        ASSERT_GE(f.size(), 8u) << line;
        if (f[7] != "1") continue;
        ++fed;
        const std::array<std::string, 3> got = {f[5], f[3], f[4]};  // steering, gas, brake
        for (std::size_t k = 0; k < 3; ++k) {
            std::size_t i = at[k];
            while (i < written.size() && got[k] != written[i][k]) ++i;
            ASSERT_LT(i, written.size()) << "field " << k << " is " << got[k] << ", not a value written since "
                                         << written[at[k]][k] << ": " << line;
            at[k] = i;
        }
        last = got;
    }
    EXPECT_GT(fed, 100);  // 2 s at 100 steps per second, after the writer's first values
    EXPECT_EQ(at, (std::array<std::size_t, 3>{2, 2, 2}));
    EXPECT_EQ(last, (std::array<std::string, 3>{"0.125", "1", "0.0625"}));
}

#ifndef _WIN32
// Another program cuts the record short while the car drives on it: the
// host lives on, the car gets zeros, and the plug-in says so once in the
// host's trace (on the main thread, at the next report). Windows mappings
// cannot be cut by another process.
TEST_F(SimHostCli, HostLivesOnWhenAnotherProgramCutsTheRecordShort) {
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok);
    PublishDrivingInputs(bridge.view, -195, 2.25, 12);  // -0.25, 0.75, 0.8
    const fs::path ready = dir_ / "ready", cut = dir_ / "cut", trace = dir_ / "trace.txt";
    const fs::path s = Write("cut.scn",
                             "load ${SARNOBEL}\n"
                             "spawn A 0 0 90 2\n"
                             "inputs A 0.875 0.875 0.875 7\n"
                             "click controlVehicleWithCANMenu\n"
                             "report A\n"
                             "step 3\n"
                             "expect-inputs A 0.75 0.8 -0.25 7\n"
                             "touch " + ready.string() + "\n"
                             "wait-file " + cut.string() + " 20000\n"
                             "step 3\n"
                             "expect-inputs A 0 0 0 7\n"
                             "report A\n"
                             "report A\n"
                             "click controlVehicleWithCANMenu\n"
                             "echo done\n");
    ProcessResult r;
    std::thread host([&] { r = Host({"-D", "SARNOBEL=" SARNOBEL_PATH, "--trace", trace.string(), s.string()}); });
    for (int i = 0; i < 2000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int fd = shm_open("/ucwinroadwithcan", O_RDWR, 0);
    const bool truncated = fd != -1 && ftruncate(fd, 0) == 0;
    if (fd != -1) close(fd);
    std::ofstream(cut).flush();
    host.join();
    ReleaseSharedRecord(bridge.mapping, bridge.view);
    ASSERT_TRUE(truncated);
    EXPECT_EQ(r.signal, 0) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("done"));
    const std::string said = "main Sarnobel: the shared record was cut short by another program;";
    const std::string lines = Slurp(trace);
    const std::size_t at = lines.find(said);
    EXPECT_NE(at, std::string::npos) << lines;
    EXPECT_EQ(lines.find(said, at + 1), std::string::npos) << "said once: " << lines;
}
#endif

}  // namespace
