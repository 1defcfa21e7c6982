// Vehicle profiles: the file's keys and faults, the DBC beside it, and what
// the compiled lookup yields for frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vehicle/profile.h"

using namespace vehicle;

namespace {

// Checks how a vehicle profile and its DBC turn CAN frames into steering, pedal and recorded
// values, and what is said when either text is faulty. The VanProfile tests write both texts to a
// fresh folder, go through Load, then hand built frames to Decode and look at the bit masks and
// values in a ProfileReading. The ProfileRead tests take the stages apart: ParseProfile on text
// alone, ParseDbc followed by Compile, or the whole of Load on files. Many expected messages hold
// line numbers, so the order of lines in the test texts matters.
const char* kVanDbc = R"(VERSION ""
BU_: Gateway
BO_ 291 SteeringSensor: 8 Gateway
 SG_ SteerAngle : 7|16@0- (0.1,0) [-780|780] "deg" Vector__XXX
 SG_ SteerRate : 23|16@0+ (1,0) [0|1000] "deg/s" Vector__XXX
BO_ 2566844926 Pedals: 8 Gateway
 SG_ AccelPos : 0|8@1+ (0.5,0) [0|100] "%" Vector__XXX
 SG_ BrakeSwitch : 8|1@1+ (1,0) [0|1] "" Vector__XXX
BO_ 400 Brakes: 12 Gateway
 SG_ Page M : 0|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ Pressure m1 : 8|16@1+ (0.01,0) [0|200] "bar" Vector__XXX
 SG_ Temp m2 : 8|16@1- (0.1,0) [-40|200] "degC" Vector__XXX
 SG_ Wear : 64|32@1- (1,0) [0|0] "" Vector__XXX
SIG_VALTYPE_ 400 Wear : 1;
)";

// The order of the record list fixes the slots the tests use: Brakes.Temp is kFirstRecord,
// Pedals.BrakeSwitch is kFirstRecord + 1 and Brakes.Wear is kFirstRecord + 2. Reordering the list
// means changing those expectations.
const char* kVanProfile = R"(# the van
dbc = ../dbc/van.dbc
steering = SteeringSensor.SteerAngle
steering-full-scale = -540
throttle = Pedals.AccelPos
throttle-full-scale = 100
brake = Brakes.Pressure
brake-full-scale = 60
palstance = SteeringSensor.SteerRate
record = Brakes.Temp, Pedals.BrakeSwitch, Brakes.Wear
)";

// A fresh folder of the test's own (the tests also run under Wine).
std::string TestDir(const std::string& name) {
    // The random number keeps runs that share one temp folder apart.
    std::random_device rd;
    for (;;) {
        const auto dir = std::filesystem::temp_directory_path() / ("velmar-" + name + "-" + std::to_string(rd()));
        // create_directory returns false when the folder already exists, so a name in use leads to
        // another number; other failures throw instead of looping. generic_string gives forward
        // slashes on every platform, which the tests need when they join paths with "/" and look
        // for them in messages.
        if (std::filesystem::create_directory(dir)) return dir.generic_string();
    }
}

void Write(const std::string& path, const std::string& text) {
    // An ofstream creates no folders, so the parents have to exist before the file is opened.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode keeps each \n as one byte on Windows too. An existing file is truncated, and the
    // temporary stream closes at the end of the statement, so the text is on disk before a Load
    // that follows.
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a frame whose dlc is the plain byte count, so twelve bytes give 12 and not a CAN FD
// length code. The bytes must fit the frame's data array, as nothing here checks that.
CanFrame Frame(std::uint32_t id, std::uint32_t flags, std::vector<std::uint8_t> bytes) {
    CanFrame f;
    f.id = id;
    f.flags = flags;
    f.dlc = static_cast<std::uint32_t>(bytes.size());
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(f.data, bytes.data(), bytes.size());
    return f;
}

class VanProfile : public ::testing::Test {
  protected:
    // The profile and the DBC go to sibling folders, so the ../dbc/van.dbc of the profile only
    // resolves when it is taken from the profile's own folder.
    void SetUp() override {
        dir_ = TestDir("profile");
        Write(dir_ + "/dbc/van.dbc", kVanDbc);
        Write(dir_ + "/profiles/van.profile", kVanProfile);
        std::string error;
        // From another working directory: the DBC is found beside the profile, not here.
        ASSERT_TRUE(van_.Load(dir_ + "/profiles/van.profile", error)) << error;
    }
    // GoogleTest calls this even after a failed assertion in SetUp, so the folder goes in that
    // case too.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
    VehicleProfile van_;
};

TEST_F(VanProfile, FramesUpdateTheSlotsTheirSignalsFeed) {
    ProfileReading r;
    // SteerAngle -123.4 deg (0xFB2E), SteerRate 300.
    ASSERT_TRUE(van_.Decode(Frame(291, canMSG_STD, {0xFB, 0x2E, 0x01, 0x2C, 0, 0, 0, 0}), r));
    // updated holds one bit per slot. Both signals are big-endian: 0xFB2E is 64302, as a signed
    // 16-bit number -1234, times 0.1 gives -123.4; 0x012C is 300 with factor 1.
    EXPECT_EQ(r.updated, (1u << kSteering) | (1u << kPalstance));
    // The factor 0.1 has no exact binary form, hence the tolerance; the rate below has factor 1
    // and is compared exactly.
    EXPECT_NEAR(r.value[kSteering], -123.4, 1e-9);
    EXPECT_EQ(r.value[kPalstance], 300);
    // Negative full scale: the sign flips.
    EXPECT_NEAR(SteeringInput(van_.Settings(), r.value[kSteering]), 123.4 / 540, 1e-12);

    // The DBC writes this message as 2566844926, which is 0x98FEF1FE: bit 31 marks an extended
    // identifier and the rest is the 0x18FEF1FE that the frame carries.
    ASSERT_TRUE(van_.Decode(Frame(0x18FEF1FE, canMSG_EXT, {250, 1, 0, 0, 0, 0, 0, 0}), r));
    EXPECT_EQ(r.updated, (1u << kThrottle) | (1u << (kFirstRecord + 1)));
    // 250 * 0.5 = 125 lies above the signal's declared range of 0 to 100 and is yielded all the
    // same: Decode does not clamp to the DBC range. The cap comes later, in PedalInput.
    EXPECT_EQ(r.value[kThrottle], 125);
    EXPECT_EQ(r.value[kFirstRecord + 1], 1);
    // Capped at 1 above; nothing limits from below.
    EXPECT_EQ(PedalInput(r.value[kThrottle], van_.Settings().throttleFullScale), 1);
    EXPECT_EQ(PedalInput(-50, 100), -0.5);
    EXPECT_EQ(PedalInput(30, 60), 0.5);
}

TEST_F(VanProfile, AMultiplexedSignalIsYieldedOnlyOnItsPage) {
    ProfileReading r;
    // Page 1: Pressure 0x1770 * 0.01 = 60 bar; Temp is on page 2.
    ASSERT_TRUE(van_.Decode(Frame(400, canMSG_STD | canFDMSG_FDF, {1, 0x70, 0x17, 0, 0, 0, 0, 0}), r));
    // The frame has 8 bytes and Wear lies in bytes 8 to 11, so only the signal of page 1 can be
    // set.
    EXPECT_EQ(r.updated, 1u << kBrake);
    EXPECT_NEAR(r.value[kBrake], 60, 1e-12);
    // Page 2: Temp -4.0 degC (0xFFD8); Pressure is not.
    ASSERT_TRUE(van_.Decode(Frame(400, canMSG_STD | canFDMSG_FDF, {2, 0xD8, 0xFF, 0, 0, 0, 0, 0}), r));
    // The brake bit of the previous call is gone although r is the same object: Decode starts the
    // mask afresh, so updated speaks of the latest frame only. 0xFFD8 is -40 as a signed number,
    // times 0.1 gives -4.0.
    EXPECT_EQ(r.updated, 1u << kFirstRecord);
    EXPECT_NEAR(r.value[kFirstRecord], -4.0, 1e-12);
    // A page no signal has: nothing.
    EXPECT_FALSE(van_.Decode(Frame(400, canMSG_STD, {3, 0xD8, 0xFF}), r));
    // A frame that yields nothing also clears the mask, so bits from an earlier frame cannot be
    // taken for new values.
    EXPECT_EQ(r.updated, 0u);
    // Too short for the multiplexor itself: no multiplexed signal.
    EXPECT_FALSE(van_.Decode(Frame(400, canMSG_STD, {}), r));
}

// A frame too short for a signal leaves that signal as it was (it is not
// yielded) and still yields the ones it covers.
TEST_F(VanProfile, AFrameTooShortForASignalLeavesThatSignalOut) {
    ProfileReading r;
    // SteerAngle takes bytes 0 and 1, here 0x000A = 10, times 0.1 gives 1.0. SteerRate takes bytes
    // 2 and 3, and byte 3 is not there.
    ASSERT_TRUE(van_.Decode(Frame(291, canMSG_STD, {0x00, 0x0A, 0x00}), r));
    EXPECT_EQ(r.updated, 1u << kSteering);
    EXPECT_EQ(r.value[kSteering], 1.0);
    // One byte covers half of SteerAngle. A partly covered signal is not built from the bytes that
    // did arrive, and with nothing yielded Decode returns false.
    EXPECT_FALSE(van_.Decode(Frame(291, canMSG_STD, {0x00}), r));
    // Wear (float32 at bytes 8..11) needs the whole 12 bytes of the FD frame.
    const float wear = 2.5f;
    // The first byte selects page 1, so Pressure is yielded as well, with the value 0. That is why
    // the brake bit is expected beside Wear: a zero reading still counts as an update.
    std::vector<std::uint8_t> twelve = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Wear is a little-endian 32-bit float in the DBC, so copying the host's bytes gives the right
    // layout on a little-endian machine.
    std::memcpy(&twelve[8], &wear, 4);
    ASSERT_TRUE(van_.Decode(Frame(400, canMSG_STD | canFDMSG_FDF, twelve), r));
    EXPECT_EQ(r.updated, (1u << kBrake) | (1u << (kFirstRecord + 2)));
    // 2.5 is exact both as float and as double, so no tolerance is needed.
    EXPECT_EQ(r.value[kFirstRecord + 2], 2.5);
    // What canReadWait hands out holds the first 8 bytes only: no Wear.
    const CanFrameEntry entry = ToCanFrameEntry(Frame(400, canMSG_STD | canFDMSG_FDF, twelve), 0);
    // Pressure in bytes 1 and 2 survives the cut to 8 bytes, while Wear is treated like a signal
    // of a short frame.
    ASSERT_TRUE(van_.Decode(entry, r));
    EXPECT_EQ(r.updated, 1u << kBrake);
}

TEST_F(VanProfile, IdentifierFormatsRemoteAndErrorFramesDoNotMix) {
    ProfileReading r;
    // Eight bytes are enough for the signals of either message, so each refusal below comes from
    // the identifier or the flags and not from the length.
    const std::vector<std::uint8_t> bytes = {0xFB, 0x2E, 0x01, 0x2C, 250, 0, 0, 0};
    // 291 as an extended frame, the extended 0x18FEF1FE as a standard one.
    EXPECT_FALSE(van_.Decode(Frame(291, canMSG_EXT, bytes), r));
    EXPECT_FALSE(van_.Decode(Frame(0x18FEF1FE, canMSG_STD, bytes), r));
    // With neither format flag set, an identifier too large for 11 bits is still not taken as
    // extended: the flag decides, not the size of the number.
    EXPECT_FALSE(van_.Decode(Frame(0x18FEF1FE, 0, bytes), r));
    EXPECT_FALSE(van_.Decode(Frame(291, canMSG_STD | canMSG_RTR, bytes), r));
    EXPECT_FALSE(van_.Decode(Frame(291, canMSG_ERROR_FRAME, bytes), r));
    // Bit 31 on a standard frame's identifier is no extended message.
    EXPECT_FALSE(van_.Decode(Frame(0x98FEF1FE, canMSG_STD, bytes), r));
    // The same bytes under the right identifier and flag do decode, which shows that the data was
    // not the reason for the refusals.
    EXPECT_TRUE(van_.Decode(Frame(291, canMSG_STD, bytes), r));
}

TEST_F(VanProfile, AFloatThatIsNoNumberIsNotUpdatedButSaid) {
    ProfileReading r;
    for (const float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // Page 3 has no signal and the frame is long enough for Wear, so Wear is the only one that
        // can be yielded or reported.
        std::vector<std::uint8_t> twelve = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(&twelve[8], &v, 4);
        // The result is false because no slot was updated. A caller that looks only at the result
        // misses the bad float, which notFinite reports by slot.
        EXPECT_FALSE(van_.Decode(Frame(400, canMSG_STD | canFDMSG_FDF, twelve), r));
        EXPECT_EQ(r.notFinite, 1u << (kFirstRecord + 2));
    }
}

// Profile text with one fault each: the line and what is wrong.
TEST(ProfileRead, FaultsNameTheFileLineAndWhatIsWrong) {
    const std::string base = "dbc = van.dbc\nsteering-full-scale = 540\nthrottle-full-scale = 100\nbrake-full-scale = 60\n"
                             "steering = SteeringSensor.SteerAngle\nthrottle = Pedals.AccelPos\n";
    const std::string full = base + "brake = Brakes.Pressure\n";
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {full + "colour = red\n", "van.profile:8: unknown setting 'colour' (dbc, steering"},
        {full + "palstance SteeringSensor.SteerRate\n", "van.profile:8: expected 'key = value'"},
        {full + "palstance =\n", "van.profile:8: 'palstance' has no value"},
        {full + "palstance = SteerRate\n", "van.profile:8: palstance must be Message.Signal"},
        {full + "palstance = A.B.C\n", "van.profile:8: palstance must be Message.Signal"},
        {full + "palstance = .SteerRate\n", "van.profile:8: palstance must be Message.Signal"},
        {full + "brake-full-scale = 0\n", "van.profile:8: brake-full-scale must not be 0"},
        {full + "brake-full-scale = 60 bar\n", "van.profile:8: brake-full-scale must be a number, not '60 bar'"},
        {full + "brake-full-scale = nan\n", "van.profile:8: brake-full-scale must be a number"},
        {full + "record = A.a, B.b, C.c, D.d, E.e, F.f, G.g, H.h, I.i\n", "van.profile:8: record names 9 signals (at most 8)"},
        {full + "record = A.a, , B.b\n", "van.profile:8: record has an empty entry"},
        {full + "record = A.a, A.a\n", "van.profile:8: record names A.a twice"},
        {base, "van.profile: 'brake' is missing"},
        {full.substr(full.find('\n') + 1), "van.profile: 'dbc' is missing"},
        {"dbc = v.dbc\nthrottle-full-scale = 1\nbrake-full-scale = 1\nsteering = A.s\nthrottle = A.t\nbrake = A.b\n",
         "van.profile: 'steering-full-scale' is missing"},
    };
    // Only ParseProfile runs here. It reads no DBC, so names such as A.a need not exist anywhere.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Profile p;
        std::string error;
        EXPECT_FALSE(ParseProfile(c.text, "van.profile", p, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// A full scale divides its signal: one that is not a normal double (0, a
// subnormal, an infinity, NaN, beyond a double's range) is refused with its
// line, since over it no reading gives a finite input.
TEST(ProfileRead, AFullScaleIsAFiniteNormalNumber) {
    const std::string head = "dbc = van.dbc\nsteering = A.s\nsteering-full-scale = 540\nthrottle = A.t\n"
                             "throttle-full-scale = 100\nbrake = A.b\n";
    // Three wordings are kept apart: a written zero, text that is no number, and a number out of
    // range. 1e-400 would round to 0 as a double, yet it must get the range message, since the
    // user did not write 0.
    const struct {
        const char* value;
        const char* says;
    } refused[] = {
        {"1e-320", "van.profile:7: brake-full-scale must lie between 2.2250738585072014e-308 and "
                   "1.7976931348623157e+308 in magnitude, not '1e-320'"},
        {"-4.9e-324", "van.profile:7: brake-full-scale must lie between 2.2250738585072014e-308"},
        {"1e-400", "van.profile:7: brake-full-scale must lie between 2.2250738585072014e-308"},
        {"inf", "van.profile:7: brake-full-scale must lie between 2.2250738585072014e-308"},
        {"-inf", "van.profile:7: brake-full-scale must lie between 2.2250738585072014e-308"},
        {"1e400", "van.profile:7: brake-full-scale must lie between 2.2250738585072014e-308"},
        {"0", "van.profile:7: brake-full-scale must not be 0"},
        {"-0", "van.profile:7: brake-full-scale must not be 0"},
        {"nan", "van.profile:7: brake-full-scale must be a number, not 'nan'"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.value);
        Profile p;
        std::string error;
        EXPECT_FALSE(ParseProfile(head + "brake-full-scale = " + c.value + "\n", "van.profile", p, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // Both ends of the range are allowed, and the limit is on the magnitude: -3e-308 passes
    // because 3e-308 is above the smallest normal double of about 2.2e-308.
    const struct {
        const char* value;
        double is;
    } accepted[] = {
        {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
        {"-3e-308", -3e-308},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"+60", 60},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.value);
        Profile p;
        std::string error;
        EXPECT_TRUE(ParseProfile(head + "brake-full-scale = " + c.value + "\n", "van.profile", p, error)) << error;
        // Compared exactly, so the parser must give the nearest double even at the ends of the
        // range.
        EXPECT_EQ(p.brakeFullScale, c.is);
    }
}

TEST(ProfileRead, AKeyGivenTwiceWinsOnItsLaterLineWithAWarning) {
    Profile p;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ParseProfile("dbc = a.dbc\nsteering = A.s\nsteering-full-scale = 1\nthrottle = A.t\n"
                             "throttle-full-scale = 1\nbrake = A.b\nbrake-full-scale = 1\ndbc = /abs/b.dbc\n",
                             "dir/van.profile", p, error, &warnings))
        << error;
    EXPECT_EQ(p.dbcPath, "/abs/b.dbc");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("dir/van.profile:8: 'dbc' is set again (first on line 1)"), std::string::npos);
}

// "Did you mean": the nearest name (letters compared without case) when at
// most a third of the typed name's letters (at least 2) differ, the first
// one of the DBC's order among equally near ones; none for names beyond
// 128 characters.
TEST(ProfileRead, AMissingMessageIsOfferedTheNearestNameWithinAThirdOfItsLetters) {
    // The strings are one letter shorter than their names say: 127 and 128. The A or B added later
    // brings them to 128, the longest name still compared, and 129.
    const std::string l128(127, 'L'), l129(128, 'L');
    const std::string dbcText = "BO_ 1 Brakes: 8 X\nBO_ 2 Pedals: 8 X\nBO_ 3 SteeringSensor: 8 X\nBO_ 4 Body: 8 X\n"
                                "BO_ 5 Bode: 8 X\nBO_ 6 EngineTorque: 8 X\nBO_ 7 " + l128 + "A: 8 X\nBO_ 8 " + l129 +
                                "A: 8 X\n";
    Dbc dbc;
    std::string error;
    ASSERT_TRUE(ParseDbc(dbcText, "t.dbc", dbc, error)) << error;
    const struct {
        std::string typed;
        std::string offered;  // "" for none
    } cases[] = {
        {"Brake", "Brakes"},
        {"brakes", "Brakes"},
        {"PEDALS", "Pedals"},
        {"Pdeals", "Pedals"},                     // 2 of 6
        {"Steering", ""},                         // 6 of 8
        {"SteerngSensr", "SteeringSensor"},       // 2 of 12
        {"SteeringSensorXYZW", "SteeringSensor"}, // 4 of 18
        {"Bod", "Body"},                          // Bode is as near, and later
        {"Xyz", ""},
        {"EngineTor", "EngineTorque"},            // 3 of 9
        {"EngineTo", ""},                         // 4 of 8
        {"EngineTorqueXXXXX", "EngineTorque"},    // 5 of 17
        {"ENGINETORQUEXXXX", "EngineTorque"},
        {"EngineTorqueXXXXXX", "EngineTorque"},   // 6 of 18
        {"EngineTorqueXXXXXXX", ""},              // 7 of 19
        {"XngineTorqu", "EngineTorque"},          // 2 of 11
        {l128 + "B", l128 + "A"},                 // 128 characters
        {l129 + "B", ""},                         // 129: not compared
        {std::string(30000, 'B'), ""},
    };
    // The trace is cut to 40 characters because one typed name has 30000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 40));
        Profile p;
        ASSERT_TRUE(ParseProfile("dbc = t.dbc\nsteering = " + c.typed + ".S\nsteering-full-scale = 1\n"
                                 "throttle = Brakes.T\nthrottle-full-scale = 1\nbrake = Brakes.B\n"
                                 "brake-full-scale = 1\n",
                                 "t.profile", p, error))
            << error;
        VehicleProfile v;
        // Compile takes the parsed profile and DBC directly, without files. An example of the
        // limit: Brake has 5 letters, a third is 1, raised to 2, and Brakes is 1 edit away;
        // EngineTo has 8 letters, so 2 edits are allowed, but EngineTorque needs 4.
        EXPECT_FALSE(v.Compile(p, dbc, error));
        ASSERT_NE(error.find("t.profile:2: no message "), std::string::npos) << error;
        if (c.offered.empty())
            EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
        else
            EXPECT_TRUE(error.ends_with(" (did you mean " + c.offered + "?)")) << error;
    }
}

// The same against a plain edit distance, over random near names of few
// letters (many ties and near misses): the suggestion is the first name of
// least distance within the limit.
TEST(ProfileRead, TheOfferedNameIsTheFirstOfLeastEditDistance) {
    // Edit distance by the full table: d[i][j] is the least number of inserted, deleted or
    // replaced letters that turn the first i letters of a into the first j of b, with case
    // ignored. For "ab" and "B" it is 1.
    const auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
        // Against an empty string the distance is the length of the other one; these borders start
        // the recurrence.
        for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i)
            for (std::size_t j = 1; j <= b.size(); ++j)
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                    d[i - 1][j - 1] + (std::tolower(a[i - 1]) == std::tolower(b[j - 1]) ? 0 : 1)});
        return d[a.size()][b.size()];
    };
    // A fixed seed gives the same names in each run, so a failing trial can be repeated. The words
    // use the raw generator with %, as the standard's distributions may differ between libraries.
    std::mt19937 rng(7);
    const auto word = [&](std::size_t most) {
        std::string w(1 + rng() % most, 'a');
        // Only a and b also come as capitals, so names that differ in case alone, at distance 0,
        // turn up too.
        for (char& c : w) c = "abcAB"[rng() % 5];
        return w;
    };
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<std::string> names;
        std::string dbcText;
        for (int m = 0; m < 12; ++m) {
            const std::string n = word(14);
            // A repeated name is skipped, so a trial may have fewer than 12 messages. The
            // identifier comes from m and stays unique, with gaps.
            if (std::find(names.begin(), names.end(), n) != names.end()) continue;
            names.push_back(n);
            dbcText += "BO_ " + std::to_string(m + 1) + " " + n + ": 8 X\n";
        }
        // The typed name must not be one of the names, or the message would be found and the error
        // would be about its signal instead.
        std::string typed = word(14);
        while (std::find(names.begin(), names.end(), typed) != names.end()) typed = word(14);
        std::string expected;
        // Starts one above the limit, so the strict comparison below accepts just the names within
        // it and keeps the first of equals. For 14 typed letters the limit is 4 and least starts
        // at 5. Words have at least one letter, so an empty expected can only mean no offer.
        std::size_t least = std::max<std::size_t>(2, typed.size() / 3) + 1;
        for (const std::string& n : names)
            if (distance(typed, n) < least) least = distance(typed, n), expected = n;
        SCOPED_TRACE(typed + " among " + dbcText);
        Dbc dbc;
        Profile p;
        std::string error;
        ASSERT_TRUE(ParseDbc(dbcText, "t.dbc", dbc, error)) << error;
        ASSERT_TRUE(ParseProfile("dbc = t.dbc\nsteering = " + typed + ".S\nsteering-full-scale = 1\nthrottle = " +
                                     typed + ".T\nthrottle-full-scale = 1\nbrake = " + typed +
                                     ".B\nbrake-full-scale = 1\n",
                                 "t.profile", p, error))
            << error;
        VehicleProfile v;
        EXPECT_FALSE(v.Compile(p, dbc, error));
        if (expected.empty())
            EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
        else
            EXPECT_TRUE(error.ends_with(" (did you mean " + expected + "?)")) << error;
    }
}

// Signals the DBC lacks, and files that are not there, named with the
// profile's line; a near name is offered.
// A DBC with faults the reader steps over: a profile naming what was left
// out is refused with the warning that says why; one naming only what was
// read works, by short or long names, and carries the DBC's warnings.
TEST(ProfileRead, OnlyAProfileNamingALeftOutMessageIsRefusedWithItsWarning) {
    const std::string dir = TestDir("profile");
    Write(dir + "/car.dbc",
          "BO_ 100 Steering: 8 X\n SG_ Angle : 0|16@1- (0.1,0) [0|0] \"deg\" X\n"
          "BO_ 101 Pedals: 8 X\n SG_ Gas : 0|8@1+ (1,0) [0|100] \"%\" X\n SG_ Brake : 8|8@1+ (1,0) [0|100] \"%\" X\n"
          "BO_ 102 Doors: 10 X\n SG_ Open : 0|1@1+ (1,0) [0|1] \"\" X\n"
          "CM_ SG_ 100 Gone \"stale\";\n"
          "BA_ \"SystemMessageLongSymbol\" BO_ 101 \"Pedal_positions_from_the_pedal_box\";\n"
          "BA_ \"SystemSignalLongSymbol\" SG_ 101 Brake \"Brake_pedal_position_in_percent\";\n"
          "BA_ \"SystemMessageLongSymbol\" BO_ 102 \"Door_switches_of_all_four_doors\";\n");
    const std::string head = "dbc = car.dbc\nsteering-full-scale = 540\nthrottle-full-scale = 100\nbrake-full-scale = 60\n"
                             "steering = Steering.Angle\nthrottle = Pedals.Gas\n";
    // The full text of the warning is spelled out because it is used twice: as an entry in the
    // list of warnings and, quoted in brackets, inside the error of a profile that names Doors.
    const std::string doors = dir + "/car.dbc:6: message Doors is 10 bytes long (expected 0 to 8, or a CAN FD length: "
                              "12, 16, 20, 24, 32, 48, 64); message Doors left out";
    const std::string stale = dir + "/car.dbc:8: CM_ SG_ names signal Gone, which message Steering lacks; CM_ left out";
    const struct {
        std::string text;
        std::string says;  // "": loaded
    } cases[] = {
        {head + "brake = Pedals.Brake\n", ""},
        {head + "brake = Pedal_positions_from_the_pedal_box.Brake_pedal_position_in_percent\n", ""},
        {head + "brake = Pedals.Brake_pedal_position_in_percent\n", ""},
        {head + "brake = Doors.Open\n", "van.profile:7: message Doors is left out of " + dir + "/car.dbc (" + doors + ")"},
        {head + "brake = Door_switches_of_all_four_doors.Open\n",
         "van.profile:7: message Door_switches_of_all_four_doors is left out of " + dir + "/car.dbc (" + doors + ")"},
        {head + "brake = Pedals.Brake_pedal_position_in_per\n",
         "has no signal Brake_pedal_position_in_per (did you mean Brake_pedal_position_in_percent?)"},
        {head + "brake = Pedal_positions_from_the_pedalbox.Brake\n",
         "no message Pedal_positions_from_the_pedalbox in " + dir + "/car.dbc (did you mean Pedal_positions_from_the_pedal_box?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case overwrites the same profile file and loads it into a new VehicleProfile, so
        // nothing carries over from the case before.
        Write(dir + "/van.profile", c.text);
        VehicleProfile v;
        std::string error;
        std::vector<std::string> warnings;
        const bool loaded = v.Load(dir + "/van.profile", error, &warnings);
        if (!c.says.empty()) {
            EXPECT_FALSE(loaded);
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(loaded) << error;
        // The whole list is compared: in the DBC's line order, and with no third warning for the
        // long name given to the message that was left out.
        EXPECT_EQ(warnings, (std::vector<std::string>{doors, stale}));
        EXPECT_EQ(v.DbcWarningCount(), 2u);
        ProfileReading r;
        // All three spellings of the brake signal must lead to the same byte: byte 0 is Gas with
        // 10, byte 1 is Brake with 20.
        ASSERT_TRUE(v.Decode(Frame(101, canMSG_STD, {10, 20, 0, 0, 0, 0, 0, 0}), r));
        EXPECT_EQ(r.value[kThrottle], 10);
        EXPECT_EQ(r.value[kBrake], 20);
    }
    std::filesystem::remove_all(dir);
}

TEST(ProfileRead, NamesTheDbcLacksAreRefusedWithTheirLine) {
    const std::string dir = TestDir("profile");
    Write(dir + "/van.dbc", kVanDbc);
    // A folder under the name of a DBC checks that it is told apart from a file that cannot be
    // read.
    std::filesystem::create_directory(dir + "/sub");
    // The byte order after @ is 0 or 1 in a DBC; the 3 makes this a fault that stops the load,
    // unlike those that end as warnings.
    Write(dir + "/bad.dbc", "BO_ 1 M: 8 X\n SG_ S : 0|8@3+ (1,0) [0|0] \"\" X\n");
    const std::string head = "steering-full-scale = 540\nthrottle-full-scale = 100\nbrake-full-scale = 60\n";
    const std::string signals = "steering = SteeringSensor.SteerAngle\nthrottle = Pedals.AccelPos\n";
    const std::string ok = "dbc = van.dbc\n" + head + signals;
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {ok + "brake = Brakes.Presure\n", ":7: message Brakes in " + dir + "/van.dbc has no signal Presure (did you mean Pressure?)"},
        {ok + "brake = Brake.Pressure\n", ":7: no message Brake in " + dir + "/van.dbc (did you mean Brakes?)"},
        {ok + "brake = Brakes.Pressure\nrecord = Brakes.Temp, Pedals.Nothing_like_it\n", ":8: message Pedals in " + dir + "/van.dbc has no signal Nothing_like_it"},
        {"dbc = none.dbc\n" + head + signals + "brake = Brakes.Pressure\n", "van.profile:1: cannot read DBC file '" + dir + "/none.dbc'"},
        {"dbc = sub\n" + head + signals + "brake = Brakes.Pressure\n", "van.profile:1: DBC file '" + dir + "/sub' is a directory"},
        {"dbc = bad.dbc\n" + head + "steering = M.S\nthrottle = M.S\nbrake = M.S\n", dir + "/bad.dbc:2: expected the byte order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Write(dir + "/van.profile", c.text);
        VehicleProfile v;
        std::string error;
        EXPECT_FALSE(v.Load(dir + "/van.profile", error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    VehicleProfile v;
    std::string error;
    // With no profile to read there is no line to point to, so the error gives the path alone.
    EXPECT_FALSE(v.Load(dir + "/missing.profile", error));
    EXPECT_NE(error.find("cannot read profile '" + dir + "/missing.profile'"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

}  // namespace
