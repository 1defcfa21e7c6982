// The demo's verdict with a vehicle profile (tools/demo/demo-profile-summary.sh)
// on small hand-made outputs: car A's inputs are looked up among what the
// profile makes of the drive offline (full scales applied, pedals at most
// 1); a car that never had an input is said and does not fail the demo.
// The summary says how much of the drive the player sent (the demo plays it
// with --loop for as long as it runs) and how far car A drove and turned.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_process.h"
#include "support/test_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Full scales 540, 100 and 60 (a comment and a key given twice on the way).
constexpr char kProfile[] =
    "dbc = van.dbc\nsteering = S.Angle   # degrees\nsteering-full-scale = 100\nsteering-full-scale = 540\n"
    "palstance = S.Rate\nthrottle = P.Gas\nthrottle-full-scale = 100\nbrake = B.Press\nbrake-full-scale = 60\n";
// Brake before any value is empty: published as 0.
constexpr char kDecoded[] =
    "time,id,S.Angle,S.Rate,P.Gas,B.Press\n"
    "1.000000,0x125,54,3,,\n"
    "1.010000,0x321,54,3,150,\n"
    "1.020000,0x18FF1000,-270,3,150,30\n";
constexpr char kHeader[] = "step,time,car,throttle,brake,steering,fourth,fed,x,y,heading,speed\n";

class DemoProfileSummary : public ::testing::Test {
protected:
    void SetUp() override { dir_ = TestDir("demo-profile-summary"); }
    void TearDown() override { fs::remove_all(dir_); }

    ProcessResult Summary(const std::string& trace, const std::string& decoded = kDecoded,
                          const std::string& sent = "3", const std::string& driveFrames = "3") const {
        std::ofstream(dir_ + "/van.profile") << kProfile;
        std::ofstream(dir_ + "/decoded.csv") << decoded;
        std::ofstream(dir_ + "/trace.csv") << kHeader << trace;
        return RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DEMO_PROFILE_SUMMARY, sent,
                           dir_ + "/decoded.csv", dir_ + "/van.profile", dir_ + "/trace.csv", driveFrames});
    }

    std::string dir_;
};

TEST_F(DemoProfileSummary, PassesWhenTheCarsInputsAreTheProfilesDecoding) {
    // 54 / 540 with nothing pressed; then -270 / 540, 150 / 100 capped at 1, 30 / 60.
    const ProcessResult r = Summary("1,0.00,A,0,0,0,0,1,0,0,0,0\n2,0.01,A,0,0,0.1,0,1,0,0,0,0\n"
                                    "3,0.02,A,1,0.5,-0.5,0,1,3,4,0,1\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("== Demo summary (vehicle profile van.profile)"));
    EXPECT_THAT(r.output, HasSubstr("rows of the drive decoded offline:   3"));
    EXPECT_THAT(r.output, HasSubstr("3 of 3 physics steps; non-zero at 2, equal to the profile's decoding at 2"));
    EXPECT_THAT(r.output, HasSubstr("car A drove 5.0 m; heading changed by 0.0 degrees net"));
}

TEST_F(DemoProfileSummary, SaysHowMuchOfTheDriveWasSentAndHowTheCarTurned) {
    // A quarter turn left, a little right, and back left across the wrap at
    // 180 degrees: 90 - 10 + 110 = 190 net, 210 in all.
    const std::string trace =
        "1,0.00,A,1,0,0.1,0,1,0,0,0,0\n2,0.01,A,1,0,0.1,0,1,3,4,1.5707963268,1\n"
        "3,0.02,A,1,0,0.1,0,1,3,4,1.3962634016,1\n4,0.03,A,1,0,0.1,0,1,3,4,-2.9670597284,1\n";
    const std::string decoded = "time,id,S.Angle,S.Rate,P.Gas,B.Press\n1.000000,0x125,54,3,100,0\n";
    const struct {
        const char* sent;
        const char* frames;
        const char* said;
    } cases[] = {
        {"4232", "4230", "4232, the 4230-frame drive looped: once whole and 2 frames of the next pass"},
        {"8470", "4230", "8470, the 4230-frame drive looped: 2 times whole and 10 frames of the next pass"},
        {"8460", "4230", "8460, the 4230-frame drive looped: 2 times whole\n"},
        {"4230", "4230", "4230, the 4230-frame drive once\n"},
        {"1692", "4230", "1692, the first 1692 of the 4230-frame drive (the demo ended before the drive did)"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = Summary(trace, decoded, c.sent, c.frames);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr(std::string("frames the player sent:              ") + c.said)) << r.output;
        EXPECT_THAT(r.output,
                    HasSubstr("car A drove 5.0 m; heading changed by 190.0 degrees net, 210.0 degrees of turning in all"));
    }
}

TEST_F(DemoProfileSummary, SaysWhatWentWrong) {
    const struct {
        const char* name;
        std::string trace, decoded, sent;
        int exitCode;
        const char* said;
    } cases[] = {
        // Velmar did not take the profile: nothing reaches the car.
        {"no input", "1,0.00,A,0,0,0,0,1,0,0,0,0\n", kDecoded, "3", 1,
         "car A had no input: Velmar did not decode the drive through VELMAR_VEHICLE_PROFILE"},
        // Without the full scale: 270 degrees read as the built-in decoder's 780 would not match.
        {"inputs of another decoding", "1,0.00,A,0,0,-0.346153846,0,1,0,0,0,0\n", kDecoded, "3", 1,
         "car A's inputs never equalled the profile's decoding of the drive"},
        {"nothing decoded", "1,0.00,A,0,0,0,0,1,0,0,0,0\n", "time,id,S.Angle,S.Rate,P.Gas,B.Press\n", "3", 1,
         "the drive decoded to no row through the profile"},
        {"nothing sent", "1,0.00,A,0,0,0,0,1,0,0,0,0\n", kDecoded, "0", 1, "the player sent no frame"},
        {"another CSV", "", "time,id,steering,palstance,throttle,brake\n1.0,0x264,1,2,3,4\n", "3", 1,
         "is not the CSV of this profile"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = Summary(c.trace, c.decoded, c.sent);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.said)) << c.name;
    }
}

}  // namespace
