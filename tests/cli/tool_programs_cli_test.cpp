// Every shipped command-line tool, run as a person runs it: help and
// version on standard output, options as "--opt value" and "--opt=value",
// and a bad command line answered with one line that points to --help and
// with an exit code the help lists; started with a standard descriptor
// closed, nothing they print lands in their files or the shared record.
#include <gmock/gmock.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shared_record/shared_record.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/run_process.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

struct Ran {
    int exitCode = -1;
    std::string out, err;
};

struct Program {
    const char* name;
    const char* path;
    int usageExit;
    // A run with every option in the "--opt=value" form ("DIR/" is the
    // test's directory), its exit code and what its output holds.
    std::vector<std::string> equalsForm;
    int equalsExit;
    const char* equalsOutput;  // part of stdout
    // Command lines that are refused (unknown option, missing value, value
    // out of range), each with part of its one line.
    std::vector<std::pair<std::vector<std::string>, const char*>> refused;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

const Program kPrograms[] = {
    {"can-frame-player", CAN_FRAME_PLAYER_PATH, 64,
     {"synth", "--out=DIR/drive.log", "--seconds=0.5"}, 0, "wrote 220 frames to DIR/drive.log",
     {{{"play", "x.log", "--speed", "2"}, "'--speed' is not an option of play"},
      {{"play", "x.log", "--seconds"}, "--seconds needs a value"},
      {{"capture", "--out=x.log", "--count=0"}, "--count wants a positive whole number"},
      {{"replay"}, "unknown command 'replay'"},
      {{}, "no command given"}}},
    {"sim-host", SIM_HOST_PATH, 2,
     {"--rate=200", "--until=0.5", "--csv=DIR/steps.csv", "--define=CAR=A", "DIR/drive.scn"}, 0, "",
     {{{"--bogus", "x.scn"}, "'--bogus' is not an option"},
      {{"x.scn", "--rate"}, "--rate needs a value"},
      {{"--rate=0", "x.scn"}, "--rate takes a number from 1 to 10000"},
      {{}, "no scenario file"}}},
    {"read-driving-inputs", READ_DRIVING_INPUTS_PATH, 2,
     // Read in full, the options leave only the missing record to complain of.
     {"--watch=10", "--count=2"}, 3, "",
     {{{"--watch"}, "--watch needs a value"},
      {{"--watch=0"}, "--watch wants a positive number"},
      {{"--check", "now"}, "takes no operand"},
      // What the help rules out: --count only with --watch, --check with neither.
      {{"--count", "5"}, "--count goes with --watch"},
      {{"--count=5", "--check"}, "--count goes with --watch"},
      {{"--check", "--watch", "10"}, "--check prints nothing: it takes no --watch"},
      {{"--watch=10", "--count=2", "--check"}, "--check prints nothing: it takes no --watch"}}},
    {"record-sample", RECORD_SAMPLE_PATH, 2,
     {"--lines=3", "--start=23:59:59"}, 0, "23:59:59:120 ",
     {{{"-x"}, "'-x' is not an option"},
      {{"-n"}, "-n needs a value"},
      {{"--start=24:00:00"}, "--start wants a clock time"},
      {{"record.txt"}, "takes no operand"}}},
#ifdef RELAY_PATH
    // The relay runs until stopped; an interface the machine lacks makes
    // Cyclone refuse at once, after every option was taken.
    {"velmar-relay", RELAY_PATH, 2,
     {"send", "--config=DIR/relay.conf", "--domain=7", "--topic=Rig/Inputs", "--peers=127.0.0.1:7400",
      "--interface=nosuch0", "--deadline-ms=100", "--reliability=reliable"}, 1, "",
     {{{"send", "--bogus"}, "'--bogus' is not an option"},
      {{"send", "--peers"}, "--peers needs a value"},
      {{"send", "--domain=233"}, "domain must be a whole number from 0 to 232"},
      {{"send", "--config=DIR/missing.conf"}, "cannot read config file"},
      {{"relay"}, "unknown mode 'relay'"},
      {{}, "say 'send' or 'receive'"}}},
#endif
};

class ToolCommandLine : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override { dir_ = TestDir("cli"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Dir(std::string word) const {
        for (std::size_t at; (at = word.find("DIR/")) != std::string::npos;) word.replace(at, 3, dir_);
        return word;
    }

    // Runs the program with stderr kept apart from stdout.
    Ran Start(const std::vector<std::string>& args) const {
        const std::string errPath = dir_ + "/stderr.txt";
        std::vector<std::string> argv = {"/bin/sh", "-c", "err=$1; shift; exec \"$@\" 2>\"$err\"", "sh", errPath,
                                         GetParam().path};
        for (const std::string& a : args) argv.push_back(Dir(a));
        const ProcessResult p = RunProcess(argv);
        return {p.exitCode, p.output, ReadFile(errPath)};
    }

    std::string Help() const { return Start({"--help"}).out; }

    std::string dir_;
};

// The help's "Exit status:" list holds a line "  CODE  ...".
bool ListsExitCode(const std::string& help, int code) {
    const std::size_t list = help.find("\nExit status:\n");
    return list != std::string::npos && help.find("\n  " + std::to_string(code) + " ", list) != std::string::npos;
}

TEST_P(ToolCommandLine, HelpGoesToStandardOutput) {
    for (const char* option : {"--help", "-h"}) {
        const Ran r = Start({option});
        EXPECT_EQ(r.exitCode, 0) << option << "\n" << r.err;
        EXPECT_THAT(r.out, StartsWith(std::string("Usage: ") + GetParam().name + " ")) << option;
        EXPECT_EQ(r.err, "") << option;
    }
    // help2man makes the man page of this text: each option on a line of its own.
    EXPECT_THAT(Help(), HasSubstr("\n  -h, --help "));
    EXPECT_THAT(Help(), HasSubstr("\n  --version "));
    EXPECT_TRUE(ListsExitCode(Help(), 0));
}

TEST_P(ToolCommandLine, VersionIsTheProjectsVersion) {
    const Ran r = Start({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(GetParam().name) + " (Velmar) " VELMAR_VERSION "\n");
}

TEST_P(ToolCommandLine, TakesOptionValuesAfterAnEqualsSign) {
    std::ofstream(dir_ + "/drive.scn") << "spawn ${CAR} 0 0 0 5\n";
    std::ofstream(dir_ + "/relay.conf") << "domain = 3\n";
    const Ran r = Start(GetParam().equalsForm);
    EXPECT_EQ(r.exitCode, GetParam().equalsExit) << r.err;
    EXPECT_THAT(r.out, HasSubstr(Dir(GetParam().equalsOutput)));
    EXPECT_TRUE(ListsExitCode(Help(), GetParam().equalsExit));
    if (std::string(GetParam().name) == "sim-host") {
        // Step 100 of 200 a second, for the car the define named.
        EXPECT_THAT(ReadFile(dir_ + "/steps.csv"), HasSubstr("\n100,0.495000,A,"));
    }
    if (std::string(GetParam().name) == "velmar-relay") {
        // The domain of the command line over the file's, the interface as given.
        EXPECT_THAT(r.err, HasSubstr("velmar-relay send: creating DDS domain 7 failed"));
        EXPECT_THAT(r.err, HasSubstr("nosuch0"));
    }
}

TEST_P(ToolCommandLine, RefusesABadCommandLineInOneLineThatPointsToHelp) {
    const std::string help = Help();
    EXPECT_TRUE(ListsExitCode(help, GetParam().usageExit)) << help;
    for (const auto& [args, reason] : GetParam().refused) {
        const std::string shown = ::testing::PrintToString(args);
        const Ran r = Start(args);
        EXPECT_EQ(r.exitCode, GetParam().usageExit) << shown << "\n" << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_THAT(r.err, StartsWith(std::string(GetParam().name) + ": ")) << shown;
        EXPECT_THAT(r.err, HasSubstr(reason)) << shown;
        EXPECT_THAT(r.err, ::testing::EndsWith("; try '" + std::string(GetParam().name) + " --help'\n")) << shown;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << "\n" << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ToolCommandLine, ::testing::ValuesIn(kPrograms), [](const auto& info) {
    std::string name = info.param.name;
    std::erase(name, '-');
    return name;
});

// A capture says which device it listens on, in full.
TEST(CanFramePlayerCapture, NamesItsDeviceInFull) {
    const int port = FreeTcpPort();
    ASSERT_NE(port, 0);
    const std::string dir = TestDir("capture-device");
    const std::string device = "tcp://127.0.0.1:" + std::to_string(port) + "/can0";
    const ProcessResult r =
        RunProcess({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", CAN_FRAME_PLAYER_PATH, "capture",
                    "--device=virtualcan:" + device, "--out=" + dir + "/capture.log", "--seconds=0.2"});
    fs::remove_all(dir);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("can-frame-player: capturing from virtualcan " + device + "\n"));
}

// A reading that standard output did not take is no success: the line is
// said lost, and a watch stops at once.
TEST(ReadDrivingInputs, AFullStandardOutputIsAFailure) {
    shm_unlink("/ucwinroadwithcan");  // a leftover of an interrupted run
    SharedRecord held = CreateSharedRecord();
    ASSERT_EQ(held.status, ShmStatus::Ok);
    for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                   std::vector<std::string>{"--watch", "10"}}) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1 >/dev/full", "sh",
                                         READ_DRIVING_INPUTS_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        const ProcessResult r = RunProcess(argv);  // a watch that went on would never end
        EXPECT_EQ(r.exitCode, 6) << r.output;
        EXPECT_EQ(r.output, "read-driving-inputs: cannot write to standard output (No space left on device)\n");
    }
    ReleaseSharedRecord(held.mapping, held.view);
}

// A program started with standard input, output or error closed (a
// service manager, nohup or `>&-` may start it so) opens its files and the
// shared record on descriptors of their own: what it prints never lands in
// them, and it prints into /dev/null instead.
enum class Record { None, Its, Tests };

struct ClosedCase {
    const char* name;
    int closed;  // the standard descriptor closed at the start
    // "DIR/" is the test's directory, PORT a free TCP port.
    std::vector<std::string> args;
    // A program that runs until stopped: once `ready` holds for it, and it
    // has had a second to print, its descriptor `closed` is /dev/null; then
    // SIGTERM. None: it ends by itself.
    const char* readyFile;  // ready once DIR/readyFile exists
    Record record;          // ready once it holds the shared record: its own, or the test's
    int exitCode;
    std::function<void(const std::string& dir)> check;  // of its files, afterwards
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name << c.closed; }

// A scenario that prints on standard output and fails on standard error.
constexpr char kPrintingScenario[] = "spawn A\necho printed\nexpect-items 7\n";

// Its trace as sim-host writes it with all three descriptors open.
std::string TraceWithAllOpen(const std::string& dir) {
    const std::string trace = dir + "/open.trace";
    RunProcess({"/bin/sh", "-c", "exec \"$@\" >/dev/null 2>&1", "sh", SIM_HOST_PATH, "--trace", trace,
                dir + "/prints.scn"});
    return ReadFile(trace);
}

void TraceIsAllTrace(const std::string& dir) {
    const std::string trace = ReadFile(dir + "/closed.trace");
    EXPECT_THAT(trace, HasSubstr("# 3: failed: the parent menu has 1 entries, expected 7\n"));
    EXPECT_EQ(trace, TraceWithAllOpen(dir));
}

void CaptureIsEmpty(const std::string& dir) { EXPECT_EQ(ReadFile(dir + "/capture.log"), ""); }

// Where the process's descriptor fd leads ("" when it is closed).
std::string DescriptorTarget(pid_t pid, int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

constexpr char kRecordPath[] = "/dev/shm/ucwinroadwithcan";

bool HoldsTheRecord(pid_t pid) {
    for (int fd = 0; fd < 64; ++fd)
        if (DescriptorTarget(pid, fd) == kRecordPath) return true;
    return false;
}

class ClosedStandardDescriptor : public ::testing::TestWithParam<ClosedCase> {
protected:
    void SetUp() override {
        dir_ = TestDir("closed-fd");
        shm_unlink("/ucwinroadwithcan");  // a leftover of an interrupted run
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_P(ClosedStandardDescriptor, NeitherFilesNorTheRecordAreOpenedOnIt) {
    const ClosedCase& c = GetParam();
    std::ofstream(dir_ + "/prints.scn") << kPrintingScenario;
    const std::string port = std::to_string(FreeTcpPort());
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" " + std::to_string(c.closed) + ">&-", "sh"};
    for (std::string a : c.args) {
        for (std::size_t at; (at = a.find("DIR/")) != std::string::npos;) a.replace(at, 3, dir_);
        if (const std::size_t at = a.find("PORT"); at != std::string::npos) a.replace(at, 4, port);
        argv.push_back(a);
    }
    // The test's own record holds these, as Velmar's would; a receiver's
    // starts all zero.
    SharedRecord held;
    std::string bytes(12, '\0');
    if (c.record == Record::Tests) {
        held = CreateSharedRecord();
        ASSERT_EQ(held.status, ShmStatus::Ok);
        PublishDrivingInputs(held.view, -390.0f, 1.5f, 3.75f);
        bytes = std::string("\0\0\0\xbf\0\0\0\x3f\0\0\x80\x3e", 12);  // -0.5, 0.5, 0.25
    }
    Child program;
    ASSERT_TRUE(program.Start(argv, c.closed == 1 ? "" : dir_ + "/out", c.closed == 2 ? "" : dir_ + "/err"));
    const pid_t pid = program.Pid();
    int status = -1;
    if (c.readyFile == nullptr && c.record == Record::None) {
        ASSERT_TRUE(program.Wait(std::chrono::seconds(60), status));
    } else {
        ASSERT_TRUE(WaitFor(
            [&] { return c.record != Record::None ? HoldsTheRecord(pid) : fs::exists(dir_ + "/" + c.readyFile); },
            std::chrono::seconds(10)))
            << ReadFile(dir_ + "/err");
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // its first lines, and its first second's
        EXPECT_EQ(DescriptorTarget(pid, c.closed), "/dev/null");
        if (c.record != Record::None) {
            for (int fd = 0; fd <= 2; ++fd) EXPECT_NE(DescriptorTarget(pid, fd), kRecordPath) << "descriptor " << fd;
            EXPECT_EQ(ReadFile(kRecordPath), bytes) << "the record is its 12 bytes";
        }
        status = program.Stop(SIGTERM, std::chrono::seconds(5));
    }
    EXPECT_EQ(status, c.exitCode) << ReadFile(dir_ + "/err");
    if (c.check) c.check(dir_);
    if (held.status == ShmStatus::Ok) ReleaseSharedRecord(held.mapping, held.view);
}

std::vector<ClosedCase> ClosedCases() {
    std::vector<ClosedCase> cases;
    for (const int fd : {0, 1, 2}) {
        cases.push_back({"SimHostTrace", fd, {SIM_HOST_PATH, "--trace", "DIR/closed.trace", "DIR/prints.scn"}, nullptr,
                         Record::None, 1, TraceIsAllTrace});
        cases.push_back({"CanFramePlayerCapture", fd,
                         {CAN_FRAME_PLAYER_PATH, "capture", "--device=virtualcan:tcp://127.0.0.1:PORT/can0",
                          "--out=DIR/capture.log"},
                         "capture.log", Record::None, 0, CaptureIsEmpty});
        cases.push_back({"ReadDrivingInputsWatching", fd, {READ_DRIVING_INPUTS_PATH, "--watch", "20"}, nullptr,
                         Record::Tests, 128 + SIGTERM, {}});
#ifdef RELAY_PATH
        // Its status lines (one a second) never reach its record.
        cases.push_back({"VelmarRelayReceiving", fd,
                         {RELAY_PATH, "receive", "--domain=" + std::to_string(getpid() % 200),
                          "--topic=ClosedStandardDescriptor_" + std::to_string(getpid())},
                         nullptr, Record::Its, 0, {}});
#endif
#ifdef VELMAR_PATH
        // Velmar before Connect CAN, without a display ("." is there at once).
        cases.push_back({"Velmar", fd,
                         {"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "HOME=DIR/", "XDG_CONFIG_HOME=DIR/", VELMAR_PATH}, ".",
                         Record::None, 128 + SIGTERM, {}});
#endif
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, ClosedStandardDescriptor, ::testing::ValuesIn(ClosedCases()), [](const auto& info) {
    return std::string(info.param.name) + std::to_string(info.param.closed);
});

}  // namespace
