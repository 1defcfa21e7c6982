// The demo's verdict (tools/demo/demo-summary.sh) on small hand-made
// outputs: the frames Velmar decoded are read off its record against the
// drive decoded offline, and the demo fails when the record shows nothing
// decoded or the car's inputs did not follow it.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_process.h"
#include "support/test_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Five frames: one that leaves everything zero (as the sample drive starts),
// steering 10, throttle 30, steering 20, brake 6.
constexpr const char kDecoded[] =
    "time,id,steering,palstance,throttle,brake,signal268a,signal268b,signal3B6,signal260,signal605a,signal605b,"
    "signal601a,signal601b\n"
    "0.990000,0x264,0,0,0,0,0,0,0,0,0,0,0,0\n"
    "1.000000,0x264,10,0,0,0,0,0,0,0,0,0,0,0\n"
    "1.010000,0x279,10,0,30,0,0,0,0,0,0,0,0,0\n"
    "1.020000,0x264,20,0,30,0,0,0,0,0,0,0,0,0\n"
    "1.030000,0x28C,20,0,30,6,0,0,0,0,0,0,0,0\n";

std::string RecordLine(const char* values) { return std::string("10:0:0:0 ") + values + " 0 0 0 0 0 0 0 0\r\n"; }

const std::string kZeros = RecordLine("0 0 0 0");
// Before Connect CAN, frame 3, frame 5 twice (a quiet bus), then frame 3 of
// a second pass: 5 + 3 frames at the least.
const std::string kRecord = kZeros + RecordLine("10 0 30 0") + RecordLine("20 0 30 6") + RecordLine("20 0 30 6") +
                            RecordLine("10 0 30 0");

const std::string kTraceHeader = "step,time,car,throttle,brake,steering,fourth,fed,x,y,heading,speed\n";
// Published from "20 0 30 6": 20 / 780, 30 / 3 capped at 1, 6 / 15.
const std::string kFollowing = kTraceHeader + "1,0.000000,A,0,0,0,0,1,0,0,0,0\n" +
                               "2,0.010000,A,1,0.400000006,0.025641026,0,1,0.1,0,0,1\n";

class DemoSummary : public ::testing::Test {
protected:
    void SetUp() override { dir_ = TestDir("demo-summary"); }
    void TearDown() override { fs::remove_all(dir_); }

    ProcessResult Summary(const std::string& record, const std::string& trace) const {
        std::ofstream(dir_ + "/decoded.csv") << kDecoded;
        std::ofstream(dir_ + "/record.txt") << record;
        if (!trace.empty()) std::ofstream(dir_ + "/trace.csv") << trace;
        return RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DEMO_SUMMARY, "7", dir_ + "/decoded.csv",
                           dir_ + "/record.txt", dir_ + "/trace.csv"});
    }

    std::string dir_;
};

TEST_F(DemoSummary, CountsTheFramesTheRecordShowsDecodedAndPassesWhenTheCarFollowedIt) {
    const ProcessResult r = Summary(kRecord, kFollowing);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("frames Velmar decoded:               at least 8 (the record ends at the drive's "
                                    "state after frame 3 of 5, pass 2); the player sent 7\n"));
    EXPECT_THAT(r.output, HasSubstr("lines recorded in record.txt:        5, 4 of them equal to the decoded drive\n"));
    EXPECT_THAT(r.output, HasSubstr("2 of 2 physics steps; non-zero at 1, equal to the record at 1\n"));
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("FAILED")));
}

TEST_F(DemoSummary, FailsSayingWhatIsMissing) {
    const struct {
        const char* name;
        std::string record, trace;
        const char* said;
    } cases[] = {
        // All zero is what Velmar shows before any frame, and what the drive
        // starts from: no proof of a decoded frame.
        {"nothing decoded", kZeros + kZeros, kFollowing, "Velmar decoded nothing of it"},
        {"car never moved", kRecord, kTraceHeader + "1,0.000000,A,0,0,0,0,1,0,0,0,0\n", "car A never had a non-zero input"},
        {"car had other inputs", kRecord, kTraceHeader + "1,0.000000,A,1,0,0.5,0,1,0,0,0,0\n",
         "car A's inputs never equalled a line of Velmar's record"},
        {"no trace", kRecord, "", "trace.csv is missing"},
    };
    for (const auto& c : cases) {
        fs::remove(dir_ + "/trace.csv");
        const ProcessResult r = Summary(c.record, c.trace);
        EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr(std::string("demo: FAILED: ") )) << c.name;
        EXPECT_THAT(r.output, HasSubstr(c.said)) << c.name << "\n" << r.output;
    }
}

}  // namespace
