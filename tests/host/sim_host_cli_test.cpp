// The shipped sim-host program, run as a child process.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/run_process.h"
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
        dir_ = fs::path(::testing::TempDir()) /
               ("sim_host_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs sim-host with stderr joined to stdout.
    ProcessResult Host(std::vector<std::string> args) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SIM_HOST_PATH};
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
    EXPECT_EQ(r.output, s.string() + ":3: 'spawn': argument 3 is 'two', expected a number: spawn CAR [X Y HEADING SPEED]\n");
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
    if (r.exitCode == 3 && r.output.find("gnuplot") != std::string::npos) GTEST_SKIP() << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string rows = Slurp(csv);
    EXPECT_THAT(rows, HasSubstr("\n100,0.495000,A,"));  // step 100 of 200 per second
    EXPECT_EQ(Slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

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

}  // namespace
