// can-frame-player decode --profile as a user runs it: a real process, real
// files. A tiny vehicle pins what a row holds (the columns a profile maps,
// cells empty until their first value and held after it, a 29-bit message
// apart from an 11-bit one of the same number, an FD frame read past its
// eighth byte, a multiplexed signal on its page only, what is counted);
// the example van's drive is decoded whole and drawn; profiles that cannot be used
// are refused with their place and the usage exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "player_run.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTinyDbc[] = R"(BO_ 256 Steer: 8 X
 SG_ Angle : 7|16@0- (0.1,0) [-800|800] "deg" Y
 SG_ Rate : 16|8@1- (2,0) [-256|254] "deg/s" Y
BO_ 2147484160 Pedal: 2 X
 SG_ Gas : 0|8@1+ (0.5,0) [0|100] "%" Y
BO_ 512 Brake: 8 X
 SG_ Press : 0|8@1+ (1,0) [0|255] "bar" Y
BO_ 768 Wide: 16 X
 SG_ Far : 96|16@1+ (1,0) [0|65535] "" Y
BO_ 1024 Pages: 8 X
 SG_ Page M : 0|8@1+ (1,0) [0|255] "" Y
 SG_ A m1 : 8|8@1+ (1,0) [0|255] "" Y
)";

// The required lines after `dbc = `.
constexpr char kMapping[] =
    "steering = Steer.Angle\nsteering-full-scale = 100\nthrottle = Pedal.Gas\nthrottle-full-scale = 100\n"
    "brake = Brake.Press\nbrake-full-scale = 100\n";

class DecodeProfile : public PlayerRun {
protected:
    DecodeProfile() : PlayerRun("decode-profile") {}
};

TEST_F(DecodeProfile, OneRowPerFrameThatUpdatesAColumnWithTheOthersHeld) {
    Put("tiny.dbc", kTinyDbc);
    Put("tiny.profile", std::string("dbc = tiny.dbc\n") + kMapping + "record = Wide.Far, Pages.A\n");
    Put("drive.log",
        "(1.000000) can0 100#FF38\n"                                   // Angle -20 (big endian, signed)
        "(1.010000) can0 00000200#64\n"                                // 29-bit 0x200: Gas 50
        "(1.020000) can0 200#0A\n"                                     // 11-bit 0x200: Press 10
        "(1.030000) can0 200#R\n"                                      // a remote frame: no message's
        "(1.040000) can0 300##1000102030405060708090A0B0C0D0E0F\n"     // FD: Far in bytes 12 and 13
        "(1.050000) can0 300#0102\n"                                   // too short for Far
        "(1.060000) can0 400#0005\n"                                   // page 0: A is on page 1
        "(1.070000) can0 400#0107\n"                                   // page 1: A 7
        "(1.080000) can0 7FF#01\n"                                     // no message of the DBC
        "(1.090000) can0 100#0064\n");                                 // Angle 10
    std::string output;
    ASSERT_EQ(Run({"decode", Path("drive.log"), "--profile", Path("tiny.profile"), "--out", Path("d.csv")}, &output),
              0)
        << output;
    EXPECT_EQ(output, "decoded 6 of 10 frames into " + Path("d.csv") + " with " + Path("tiny.profile") +
                          ", 2 frames of no message the profile maps, 2 frames of mapped messages carried none of its "
                          "signals\n");
    // No palstance named: no column for it. Physical values, no full scale.
    EXPECT_EQ(ReadFile(Path("d.csv")),
              "time,id,Steer.Angle,Pedal.Gas,Brake.Press,Wide.Far,Pages.A\n"
              "1.000000,0x100,-20,,,,\n"
              "1.010000,0x00000200,-20,50,,,\n"
              "1.020000,0x200,-20,50,10,,\n"
              "1.040000,0x300,-20,50,10,3340,\n"
              "1.070000,0x400,-20,50,10,3340,7\n"
              "1.090000,0x100,10,50,10,3340,7\n");
}

// --choices: a cell holds the label the signal's table gives its raw
// value (before factor and offset), quoted as CSV wants where it holds a
// comma or a quote; a raw value without one stays a number. Without
// --choices the same DBC gives numbers only.
TEST_F(DecodeProfile, ChoicesWriteTheLabelOfARawValueWhereTheTableHasOne) {
    Put("tiny.dbc", std::string(kTinyDbc) +
                        "VAL_ 256 Angle -200 \"left\" ;\n"
                        "VAL_ 512 Press 10 \"ten\" ;\n"
                        "VAL_ 1024 A 7 \"seven, lucky\" 8 \"say \\\"hi\\\"\" ;\n");
    Put("tiny.profile", std::string("dbc = tiny.dbc\n") + kMapping + "record = Wide.Far, Pages.A\n");
    Put("drive.log",
        "(1.000000) can0 100#FF38\n"             // Angle -20: raw -200
        "(1.010000) can0 00000200#64\n"
        "(1.020000) can0 200#0A\n"               // Press raw 10
        "(1.070000) can0 400#0107\n"             // A 7
        "(1.080000) can0 100#0064\n"             // Angle 10: raw 100, no label
        "(1.090000) can0 400#0108\n");           // A 8
    std::string output;
    ASSERT_EQ(Run({"decode", Path("drive.log"), "--profile", Path("tiny.profile"), "--choices", "--out",
                   Path("d.csv")},
                  &output),
              0)
        << output;
    EXPECT_EQ(ReadFile(Path("d.csv")),
              "time,id,Steer.Angle,Pedal.Gas,Brake.Press,Wide.Far,Pages.A\n"
              "1.000000,0x100,left,,,,\n"
              "1.010000,0x00000200,left,50,,,\n"
              "1.020000,0x200,left,50,ten,,\n"
              "1.070000,0x400,left,50,ten,,\"seven, lucky\"\n"
              "1.080000,0x100,10,50,ten,,\"seven, lucky\"\n"
              "1.090000,0x400,10,50,ten,,\"say \"\"hi\"\"\"\n");
    ASSERT_EQ(Run({"decode", Path("drive.log"), "--profile", Path("tiny.profile"), "--out", Path("n.csv")}, &output),
              0)
        << output;
    EXPECT_EQ(ReadFile(Path("n.csv")).substr(0, 82),
              "time,id,Steer.Angle,Pedal.Gas,Brake.Press,Wide.Far,Pages.A\n"
              "1.000000,0x100,-20,,,,\n");
    // Velmar's own decoder has no tables.
    EXPECT_EQ(Run({"decode", Path("drive.log"), "--choices", "--out", Path("c.csv")}, &output), 64);
    EXPECT_NE(output.find("--choices wants --profile"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(Path("c.csv")));
}

TEST_F(DecodeProfile, TheVanDriveDecodesWholeAndDraws) {
    std::string output;
    ASSERT_EQ(Run({"decode", VAN_DRIVE, "--profile", VAN_PROFILE, "--out", Path("van.csv")}, &output), 0) << output;
    EXPECT_EQ(output, "decoded 4200 of 4230 frames into " + Path("van.csv") + " with " + VAN_PROFILE +
                          ", 30 frames of no message the profile maps\n");
    std::istringstream csv(ReadFile(Path("van.csv")));
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    EXPECT_EQ(line,
              "time,id,SteeringSensor.SteerAngle,SteeringSensor.SteerRate,Pedals.AccelPos,Brakes.Pressure,Brakes.Temp,"
              "Pedals.BrakeSwitch,BatteryStatus.PackVoltage,BatteryStatus.PackCurrent,BodyInfo.Speed,"
              "BodyInfo.Odometer");
    // Each column's lowest and highest value: physical units (the wheel
    // to 270 degrees left and 360 right, not the record's -0.67 to 0.5),
    // the FD frame's bytes 8 to 11, both pages of BodyInfo.
    constexpr std::size_t kColumns = 10;
    double low[kColumns], high[kColumns];
    bool seen[kColumns] = {};
    std::size_t rows = 0;
    while (std::getline(csv, line)) {
        ++rows;
        std::istringstream cells(line);
        std::string cell;
        std::vector<std::string> row;
        while (std::getline(cells, cell, ',')) row.push_back(cell);
        if (!line.empty() && line.back() == ',') row.push_back("");
        ASSERT_EQ(row.size(), 2 + kColumns) << line;
        for (std::size_t i = 0; i < kColumns; ++i) {
            if (row[2 + i].empty()) continue;
            const double v = std::stod(row[2 + i]);
            if (!seen[i] || v < low[i]) low[i] = v;
            if (!seen[i] || v > high[i]) high[i] = v;
            seen[i] = true;
        }
    }
    EXPECT_EQ(rows, 4200u);
    const double want[kColumns][2] = {{-360, 270},     {-141.5, 141.5}, {0, 55.2},   {0, 48},    {35, 77},
                                      {0, 1},          {386.8, 401.95}, {-69, 234},  {0, 69.32}, {12345.678, 12345.98}};
    for (std::size_t i = 0; i < kColumns; ++i) {
        ASSERT_TRUE(seen[i]) << "column " << i + 3;
        EXPECT_NEAR(low[i], want[i][0], 0.01) << "column " << i + 3;
        EXPECT_NEAR(high[i], want[i][1], 0.01) << "column " << i + 3;
    }

    // record-plot draws it with the profile's titles and units.
    if (RunProcess({"/bin/sh", "-c", "command -v gnuplot"}).exitCode != 0)
        GTEST_SKIP() << "gnuplot is not installed (tools/install-deps.sh plot)";
    const ProcessResult plot = RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", RECORD_PLOT, "--profile",
                                           VAN_PROFILE, "-s", "800x900", Path("van.csv")});
    EXPECT_EQ(plot.exitCode, 0);
    EXPECT_EQ(plot.output, Path("van.png") + "\n");
    EXPECT_EQ(ReadFile(Path("van.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// A DBC whose reader stepped over faults: the decode goes on, and says how
// many warnings there were and the first three.
TEST_F(DecodeProfile, TheDbcsWarningsAreCountedAndTheFirstThreeSaid) {
    Put("tiny.dbc", std::string(kTinyDbc) + "BO_ 1 Long: 10 X\nBO_ 2 Odd: 2 X\n SG_ S : 8|16@1+ (1,0) [0|0] \"\" X\n"
                                            "CM_ SG_ 256 Gone \"x\";\nCM_ BO_ 3 \"y\";\n");
    Put("warned.profile", std::string("dbc = tiny.dbc\n") + kMapping);
    Put("drive.log", "(1.000000) can0 100#FF38\n");
    std::string output;
    ASSERT_EQ(Run({"decode", Path("drive.log"), "--profile", Path("warned.profile"), "--out", Path("d.csv")}, &output), 0)
        << output;
    const std::string dbc = Path("tiny.dbc");
    EXPECT_EQ(output,
              "can-frame-player: profile: 4 warnings, the first 3:\n"
              "can-frame-player: " + dbc + ":13: message Long is 10 bytes long (expected 0 to 8, or a CAN FD length: 12, "
              "16, 20, 24, 32, 48, 64); message Long left out\n"
              "can-frame-player: " + dbc + ":15: signal S (start bit 8, 16 bits, little endian) needs 3 bytes; message "
              "Odd has 2; message Odd left out\n"
              "can-frame-player: " + dbc + ":16: CM_ SG_ names signal Gone, which message Steer lacks; CM_ left out\n"
              "decoded 1 of 1 frames into " + Path("d.csv") + " with " + Path("warned.profile") + "\n");
}

TEST_F(DecodeProfile, AProfileThatCannotBeUsedIsSaidWithItsPlaceAndNothingIsWritten) {
    Put("tiny.dbc", kTinyDbc);
    Put("drive.log", "(1.000000) can0 100#FF38\n");
    Put("unknown.profile", std::string("dbc = tiny.dbc\n") + kMapping + "colour = red\n");
    Put("misspelt.profile", std::string("dbc = tiny.dbc\n") + kMapping + "record = Steer.Rat\n");
    Put("nodbc.profile", std::string("dbc = none.dbc\n") + kMapping);
    Put("broken.dbc", "BO_ 256 Steer: 8 X\n SG_ Angle : 7|16@0- (0.1,0) [-800|800] \"deg Y\n");
    Put("broken.profile", std::string("dbc = broken.dbc\n") + kMapping);
    const struct {
        std::string profile;
        std::string said;
    } cases[] = {
        {"none.profile", "can-frame-player: cannot read profile '" + Path("none.profile") + "'"},
        {"unknown.profile", "can-frame-player: " + Path("unknown.profile") + ":8: unknown setting 'colour'"},
        {"misspelt.profile", Path("misspelt.profile") + ":8: message Steer in " + Path("tiny.dbc") +
                                 " has no signal Rat (did you mean Rate?)"},
        {"nodbc.profile", Path("nodbc.profile") + ":1: cannot read DBC file '" + Path("none.dbc") + "'"},
        {"broken.profile", Path("broken.dbc") + ":2: the string opened here is never closed"},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(Run({"decode", Path("drive.log"), "--profile", Path(c.profile), "--out", Path("d.csv")}, &output),
                  64)
            << c.profile;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(Path("d.csv"))) << c.profile << " made a CSV";
    }
    // --out over the profile or its DBC would lose them.
    Put("good.profile", std::string("dbc = tiny.dbc\n") + kMapping);
    fs::create_symlink(Path("tiny.dbc"), Path("linked.dbc"));
    for (const char* own : {"good.profile", "tiny.dbc", "linked.dbc"}) {
        const std::string before = ReadFile(Path(own));
        std::string output;
        EXPECT_EQ(Run({"decode", Path("drive.log"), "--profile", Path("good.profile"), "--out", Path(own)}, &output),
                  64)
            << own;
        EXPECT_NE(output.find("--out " + Path(own) + " is the profile's own"), std::string::npos) << output;
        EXPECT_EQ(ReadFile(Path(own)), before) << own;
    }
    std::string output;
    EXPECT_EQ(Run({"play", Path("drive.log"), "--profile", Path("unknown.profile")}, &output), 64);
    EXPECT_NE(output.find("'--profile' is not an option of play"), std::string::npos) << output;
}

}  // namespace
