// can-frame-player dbc and profile, as a user runs them on the example
// van: what a DBC holds, message by message, and what a profile maps, with
// the warnings a profile's full scales earn; files that cannot be used are
// said with their place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player_run.h"


namespace {

namespace fs = std::filesystem;

// Adds nothing but a name to PlayerRun, from which the tests take Run, Put and Path.
class DbcListing : public PlayerRun {
protected:
    DbcListing() : PlayerRun("dbc-listing") {}
};

// Pedals is compared as a whole, so column widths, blank lines and the dashes for an empty unit or
// an unmultiplexed signal all count. Brakes is searched for two pieces only, which leaves its
// other signals free to change.
TEST_F(DbcListing, OneMessageWithItsSignalsCommentsAndValueTables) {
    std::string output;
    ASSERT_EQ(Run({"dbc", VAN_DBC, "--message", "Pedals"}, &output), 0) << output;
    // The first line counts the whole DBC even though --message picks one message, so adding a
    // signal anywhere in the example van changes this text.
    EXPECT_EQ(output, std::string(VAN_DBC) + ": 5 messages, 12 signals, 0 warnings\n"
                      "\n"
                      "Pedals 0x321 standard, 4 bytes, every 20 ms, from ECU\n"
                      "  signal       start  bits  order   sign      factor  offset  minimum  maximum  unit  mux\n"
                      "  AccelPos         0     8  little  unsigned     0.4       0        0      100  %     -\n"
                      "  BrakeSwitch      8     1  little  unsigned       1       0        0        1  -     -\n"
                      "    values: 0 \"Released\", 1 \"Pressed\"\n");
    ASSERT_EQ(Run({"dbc", VAN_DBC, "--message", "Brakes"}, &output), 0) << output;
    // A message's comment stands two spaces in, directly under its heading; a signal's comment,
    // checked next, stands four spaces in under its own row.
    EXPECT_NE(output.find("Brakes 0x18FF1000 extended, 8 bytes, every 50 ms, from ABS\n"
                          "  comment: The brake controller, every 50 ms, on a 29-bit identifier.\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("  Temp         16     8  little  signed         1       0      -40      127  degC  -\n"
                          "    comment: Front disc temperature.\n"),
              std::string::npos)
        << output;
}

// Takes the example van for FD and multiplexing, then a small DBC written here for the cases that
// van does not show: no cycle time, no sender, a one-byte message and a comment of two lines.
TEST_F(DbcListing, TheWholeFileListsEveryMessageWithFdAndMultiplexing) {
    std::string output;
    ASSERT_EQ(Run({"dbc", VAN_DBC}, &output), 0) << output;
    // Each piece is searched for on its own, so the order of the messages is not checked. In the
    // mux column M marks the selector and m1 a signal present when the selector is 1: Page's value
    // table calls 1 "Odometer", which is the row marked m1.
    for (const char* line : {"SteeringSensor 0x125 standard, 8 bytes, every 20 ms, from EPS\n",
                             "Pedals 0x321 standard, 4 bytes, every 20 ms, from ECU\n",
                             "Brakes 0x18FF1000 extended, 8 bytes, every 50 ms, from ABS\n",
                             "BatteryStatus 0x500 standard, CAN FD, 16 bytes, every 100 ms, from BMS\n",
                             "BodyInfo 0x600 standard, 8 bytes, every 100 ms, from ECU\n",
                             "  Page          0     8  little  unsigned       1       0        0        1  -     M\n"
                             "    values: 0 \"Speed\", 1 \"Odometer\"\n",
                             "  Odometer      8    32  little  unsigned   0.001       0        0  4000000  km    m1\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "in\n" << output;
    // A message without a cycle time (or one of 0: sent on events) or a
    // sender says so.
    Put("bare.dbc", "BO_ 100 Bare: 2 Vector__XXX\n SG_ S : 0|16@1+ (1,0) [0|0] \"\" X\nBO_ 101 Event: 1 Gw\n"
                    "BA_ \"GenMsgCycleTime\" BO_ 101 0;\nCM_ BO_ 101 \"Sent on a change,\r\nnot cyclically.\";\n");
    ASSERT_EQ(Run({"dbc", Path("bare.dbc")}, &output), 0) << output;
    // The DBC gives identifiers in decimal and the listing in hex, padded to three digits for a
    // standard one: 100 becomes 0x064 and 101 becomes 0x065. Bare's sender Vector__XXX is the DBC
    // convention for no node. Event's comment is written with \r\n, and the \r must be gone from
    // the listing.
    EXPECT_NE(output.find("Bare 0x064 standard, 2 bytes, no cycle time, from no node\n"), std::string::npos) << output;
    // A comment of two lines keeps its second under the first.
    EXPECT_NE(output.find("Event 0x065 standard, 1 byte, no cycle time, from Gw\n"
                          "  comment: Sent on a change,\n"
                          "           not cyclically.\n"),
              std::string::npos)
        << output;
}

TEST_F(DbcListing, AProfileSaysWhatEachRoleMapsAndWarnsOfAFullScaleOutsideItsRange) {
    std::string output;
    ASSERT_EQ(Run({"profile", VAN_PROFILE}, &output), 0) << output;
    // The listing shows the DBC with its folder, which is the profile's own, written with forward
    // slashes.
    const std::string dbc = fs::path(VAN_PROFILE).parent_path().generic_string() + "/van.dbc";
    // Only steering, throttle and brake carry a full scale; palstance and the recorded signals
    // show a dash there. Each of the three lies within its signal's range, 540 within -780 to 780
    // for one, hence 0 warnings.
    EXPECT_EQ(output, std::string(VAN_PROFILE) + ": DBC " + dbc + "\n"
                      "  role       signal                     unit   minimum  maximum  full scale\n"
                      "  steering   SteeringSensor.SteerAngle  deg       -780      780         540\n"
                      "  palstance  SteeringSensor.SteerRate   deg/s    -2000     2000           -\n"
                      "  throttle   Pedals.AccelPos            %            0      100         100\n"
                      "  brake      Brakes.Pressure            bar          0      200          60\n"
                      "  record 1   Brakes.Temp                degC       -40      127           -\n"
                      "  record 2   Pedals.BrakeSwitch         -            0        1           -\n"
                      "  record 3   BatteryStatus.PackVoltage  V            0      655           -\n"
                      "  record 4   BatteryStatus.PackCurrent  A        -3000     3000           -\n"
                      "  record 5   BodyInfo.Speed             km/h         0      250           -\n"
                      "  record 6   BodyInfo.Odometer          km           0  4000000           -\n"
                      "0 warnings\n");
    // wide.profile names its DBC without a folder, so van.dbc has to lie beside it. copy_file
    // throws when the target exists, so the test's folder must not hold one yet.
    fs::copy_file(dbc, Path("van.dbc"));
    Put("wide.profile",
        "dbc = van.dbc\nsteering = SteeringSensor.SteerAngle\nsteering-full-scale = -900\n"
        "throttle = Pedals.AccelPos\nthrottle-full-scale = 100\nbrake = Brakes.Pressure\nbrake-full-scale = 250\n");
    // Warnings do not make the run fail: the exit code stays 0 with two of them.
    ASSERT_EQ(Run({"profile", Path("wide.profile")}, &output), 0) << output;
    // wide.profile leaves palstance out, which is allowed; the role keeps its row, with a lone
    // dash.
    EXPECT_NE(output.find("  palstance  -\n"), std::string::npos) << output;
    // -900 is below -780 and 250 is above 200, so both are warned of. The throttle's 100 equals
    // its signal's maximum and earns no warning: the limits themselves count as inside.
    EXPECT_NE(output.find("2 warnings\n"
                          "warning: steering-full-scale -900 lies outside the range of SteeringSensor.SteerAngle "
                          "(-780 to 780 deg)\n"
                          "warning: brake-full-scale 250 lies outside the range of Brakes.Pressure (0 to 200 bar)\n"),
              std::string::npos)
        << output;
}

TEST_F(DbcListing, FilesThatCannotBeUsedAreSaidWithTheirPlace) {
    Put("broken.dbc", "BO_ 100 M: 8 X\n SG_ S : 0|65@1+ (1,0) [0|0] \"\" X\n");
    Put("unreadable.dbc", "BO_ 100 M: 8 X\nCM_ \"never closed;\n");
    // Each role points at M.S, but message M is left out of broken.dbc for its 65-bit signal, so
    // the profile has nothing to map. The complaint must then name the line in the DBC, not one in
    // the profile.
    Put("broken.profile",
        "dbc = broken.dbc\nsteering = M.S\nsteering-full-scale = 1\nthrottle = M.S\nthrottle-full-scale = 1\n"
        "brake = M.S\nbrake-full-scale = 1\n");
    // The codes tell the failures apart: 64 for a request that does not fit, 65 for content that
    // cannot be used, 66 for a file that cannot be read. broken.dbc gives 0 when listed by itself
    // and 65 through a profile that needs its message. "Pedal" gets 64 because part of a name does
    // not select Pedals.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string said;
    } cases[] = {
        // A message left out is listed as a warning; a fault the reader
        // cannot step over refuses the file.
        {{"dbc", Path("broken.dbc")}, 0,
         "0 messages, 0 signals, 1 warning\n\nwarning: " + Path("broken.dbc") +
             ":2: signal S is 65 bits long (expected 1 to 64); message M left out\n"},
        {{"dbc", Path("unreadable.dbc")}, 65, Path("unreadable.dbc") + ":2: the string opened here is never closed"},
        {{"dbc", Path("none.dbc")}, 66, "cannot read DBC file '" + Path("none.dbc") + "'"},
        {{"dbc", VAN_DBC, "--message", "Pedal"}, 64, "no message Pedal in " + std::string(VAN_DBC)},
        {{"profile", Path("broken.profile")}, 65, Path("broken.dbc") + ":2: signal S is 65 bits long"},
        {{"dbc"}, 64, "dbc wants one DBC file"},
        {{"profile", VAN_PROFILE, VAN_DBC}, 64, "profile wants one profile file"},
    };
    // EXPECT lets the remaining cases run after one fails, and the expected text printed with a
    // wrong exit code shows which case it was.
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(Run(c.args, &output), c.code) << c.said;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
}

}  // namespace
