// The DBC reader, by what a DBC line makes of frame bytes: each case is a
// message with one signal, a frame, and the value worked out by hand from
// the bit layout (not from the reader's own arithmetic).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vehicle/dbc.h"
#include "vehicle/profile.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

using vehicle::Dbc;
using vehicle::DbcMessage;
using vehicle::ParseDbc;

namespace {

// Parses a text the test expects to be readable and hands back the result. A refusal is recorded
// with the reader's error but doesn't end the test, because gtest's ASSERT macros can't be used in
// a function that returns a value. The caller still gets a Dbc then, so tests check sizes before
// indexing into messages. Warnings aren't looked at here: a text read with some left out passes
// too.
Dbc Parsed(const std::string& text) {
    Dbc dbc;
    std::string error;
    EXPECT_TRUE(ParseDbc(text, "t.dbc", dbc, error)) << error;
    return dbc;
}

// One layout to decode. The loop below builds the BO_ line from length and appends lines to it, so
// lines may go on past the SG_ line, as the float cases do with a SIG_VALTYPE_ statement that
// turns an integer layout into a float.
struct DecodeCase {
    const char* what;
    const char* lines;  // after "BO_ 100 M: <length> ECU\n"
    // Declared message length in bytes. It must reach the signal's last bit or the reader leaves
    // the message out: 64 bits from bit 4 touch nine bytes, and since 9 is no CAN FD length those
    // cases declare 12.
    unsigned length;
    // The leading bytes of the frame. Bytes not given count as zero, because the loop pads the
    // data before decoding.
    std::vector<std::uint8_t> data;
    double expected;
};

TEST(DbcDecode, SignalLayoutsGiveTheValuesWorkedOutByHand) {
    // Bit n is bit n % 8 of byte n / 8, with 0 the least significant. A little endian start bit is
    // the value's lowest bit: 4|12 over AB CD takes the A, then CD above it, giving 0xCDA. A big
    // endian start bit is the highest: 3|12 takes the B, then CD, giving 0xBCD. For 21|10@0, the
    // low six bits of 0x2A (101010) are followed by the top four of 0xC0 (1100), giving 0x2AC.
    // Scaling comes last: 0xFF signed is -1, and -1 * 0.5 + 10 = 9.5.
    const DecodeCase cases[] = {
        {"whole byte", R"( SG_ S : 0|8@1+ (1,0) [0|255] "" ECU)", 8, {0x12}, 18},
        {"little endian across a byte border", R"( SG_ S : 4|12@1+ (1,0) [0|0] "" ECU)", 8, {0xAB, 0xCD}, 0xCDA},
        {"big endian across a byte border", R"( SG_ S : 3|12@0+ (1,0) [0|0] "" ECU)", 8, {0xAB, 0xCD}, 0xBCD},
        {"big endian 16 bits from bit 7", R"( SG_ S : 7|16@0+ (1,0) [0|0] "" ECU)", 8, {0x12, 0x34}, 0x1234},
        {"big endian in the middle", R"( SG_ S : 21|10@0+ (1,0) [0|0] "" ECU)", 8, {0, 0, 0x2A, 0xC0}, 0x2AC},
        {"signed little endian, factor and offset", R"( SG_ S : 0|8@1- (0.5,10) [0|0] "" ECU)", 8, {0xFF}, 9.5},
        {"signed big endian 12 bits", R"( SG_ S : 3|12@0- (1,0) [0|0] "" ECU)", 8, {0x08, 0x00}, -2048},
        {"signed positive stays positive", R"( SG_ S : 3|12@0- (1,0) [0|0] "" ECU)", 8, {0x07, 0xFF}, 2047},
        {"one bit set", R"( SG_ S : 13|1@1+ (1,0) [0|1] "" ECU)", 8, {0x00, 0x20}, 1},
        {"one bit clear among set ones", R"( SG_ S : 13|1@1+ (1,0) [0|1] "" ECU)", 8, {0xFF, 0xDF}, 0},
        {"one signed bit set is -1", R"( SG_ S : 0|1@1- (1,0) [0|0] "" ECU)", 8, {0x01}, -1},
        {"64 bits little endian", R"( SG_ S : 0|64@1+ (1,0) [0|0] "" ECU)", 8,
         {1, 2, 3, 4, 5, 6, 7, 8}, static_cast<double>(0x0807060504030201ull)},
        {"64 bits little endian over nine bytes", R"( SG_ S : 4|64@1+ (1,0) [0|0] "" ECU)", 12,
         {0xF0, 0, 0, 0, 0, 0, 0, 0, 0x0F}, static_cast<double>(0xF00000000000000Full)},
        {"64 signed bits little endian over nine bytes", R"( SG_ S : 4|64@1- (1,0) [0|0] "" ECU)", 12,
         {0xF0, 0, 0, 0, 0, 0, 0, 0, 0x0F}, static_cast<double>(static_cast<std::int64_t>(0xF00000000000000Full))},
        {"64 bits big endian over nine bytes", R"( SG_ S : 3|64@0+ (1,0) [0|0] "" ECU)", 12,
         {0x0A, 0, 0, 0, 0, 0, 0, 0, 0xB0}, static_cast<double>(0xA00000000000000Bull)},
        {"64 signed bits big endian", R"( SG_ S : 7|64@0- (1,0) [0|0] "" ECU)", 8,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, -2},
        {"FD: the last 12 bits of 64 bytes", R"( SG_ S : 500|12@1+ (1,0) [0|0] "" ECU)", 64,
         [] { std::vector<std::uint8_t> d(64, 0); d[62] = 0x50; d[63] = 0xA3; return d; }(), 0xA35},
        {"float32", " SG_ S : 0|32@1- (2,0) [0|0] \"\" ECU\nSIG_VALTYPE_ 100 S : 1;", 8,
         {0x00, 0x00, 0xC0, 0x3F}, 3.0},
        {"float64 big endian", " SG_ S : 7|64@0- (1,0) [0|0] \"\" ECU\nSIG_VALTYPE_ 100 S : 2;", 8,
         {0xC0, 0x02, 0, 0, 0, 0, 0, 0}, -2.25},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Dbc dbc = Parsed("BO_ 100 M: " + std::to_string(c.length) + " ECU\n" + c.lines + "\n");
        ASSERT_EQ(dbc.messages.size(), 1u);
        const DbcMessage& m = dbc.messages[0];
        ASSERT_EQ(m.signals.size(), 1u);
        std::vector<std::uint8_t> data = c.data;
        // SignalValue gets a bare pointer and no length, so the buffer is filled up to 64 bytes,
        // the longest CAN FD payload. A case that lists two bytes then can't make a read run past
        // its vector.
        data.resize(64, 0);
        // Exact comparison of doubles is meant. The scaled cases have values a double holds
        // exactly, and for 64-bit integers above 2^53 the expected value is rounded by the same
        // integer to double conversion, so no tolerance is needed.
        EXPECT_EQ(vehicle::SignalValue(m.signals[0], data.data()), c.expected);
    }
}

// A whole file as a tool writes it: the sections we skip, comments over
// several lines, strings holding ';' and keywords, the two identifier
// formats and a multiplexed message.
TEST(DbcRead, AWholeFileKeepsMessagesSignalsAndComments) {
    const char* text = R"(VERSION "1.0 \"quoted\" ; BO_"

NS_ :
	NS_DESC_
	CM_
	BA_DEF_
	VAL_
	SIG_VALTYPE_

BS_:

BU_: Gateway Brakes

VAL_TABLE_ OnOff 1 "On" 0 "Off" ;

BO_ 291 Steering: 8 Gateway
 SG_ Angle : 7|16@0- (0.1,0) [-780|780] "deg" Brakes,Gateway
 SG_ Rate : 23|16@0+ (1,0) [0|1000] "deg/s"  Brakes

BO_ 2566844926 Engine: 8 Gateway
 SG_ Mode M : 0|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ Rpm m1 : 8|16@1+ (0.25,0) [0|16000] "rpm" Vector__XXX
 SG_ Temp m2 : 8|8@1- (1,-40) [-40|215] "degC" Vector__XXX

BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX
 SG_ Orphan : 0|8@1+ (1,0) [0|0] "" Vector__XXX

CM_ "The network; with a semicolon";
CM_ BU_ Brakes "a node";
CM_ BO_ 291 "Steering column
sensor, two lines";
CM_ SG_ 2566844926 Rpm "engine speed";
BA_DEF_ BO_ "GenMsgSendType" ENUM "cyclic;x","BO_ 1 X: 8 Y";
BA_DEF_DEF_ "GenMsgSendType" "cyclic;x";
BA_ "GenMsgCycleTime" BO_ 291 10;
VAL_ 2566844926 Mode 1 "Rpm" 2 "Temp" ;
SIG_VALTYPE_ 291 Rate : 0;
)";
    const Dbc dbc = Parsed(text);
    // Two of the three BO_ sections count. VECTOR__INDEPENDENT_SIG_MSG only holds signals that
    // belong to no frame and isn't kept, and the BO_ inside the VERSION string and inside the ENUM
    // values is string content, not a message.
    ASSERT_EQ(dbc.messages.size(), 2u);
    const DbcMessage& s = dbc.messages[0];
    EXPECT_EQ(s.name, "Steering");
    EXPECT_EQ(s.id, 291u);
    EXPECT_FALSE(s.extended);
    // The line break inside the quotes is part of the comment and is kept as it stands.
    EXPECT_EQ(s.comment, "Steering column\nsensor, two lines");
    ASSERT_EQ(s.signals.size(), 2u);
    EXPECT_EQ(s.signals[0].unit, "deg");
    EXPECT_EQ(s.signals[0].minimum, -780);
    EXPECT_EQ(s.signals[0].maximum, 780);
    EXPECT_EQ(s.signals[0].line, 17);
    const DbcMessage& e = dbc.messages[1];
    EXPECT_EQ(e.name, "Engine");
    // The file writes 2566844926, which is 0x98FEF1FE. Bit 31 only marks the extended format, so
    // it is taken off the identifier and reported through the extended flag.
    EXPECT_EQ(e.id, 0x18FEF1FEu);
    EXPECT_TRUE(e.extended);
    // Mode, marked M, is the multiplexor and the first signal of its message, hence 0 here. The
    // number after the small m (m1 for Rpm, m2 for Temp) is the value of Mode with which the frame
    // carries that signal.
    EXPECT_EQ(e.Signal("Rpm")->multiplexedBy, 0);
    EXPECT_EQ(e.Signal("Rpm")->muxValue, 1);
    EXPECT_EQ(e.Signal("Rpm")->comment, "engine speed");
    EXPECT_EQ(e.Signal("Temp")->muxValue, 2);
    EXPECT_EQ(e.Signal("Temp")->line, 23);
}

// The messages read, as "name id" (id in hex, "x" after an extended one),
// blank-separated, and the left-out ones as "-name".
std::string Summary(const Dbc& dbc) {
    std::string out;
    // Room for the eight hex digits of a 32-bit value and the terminating NUL, with some to spare.
    char id[16];
    for (const DbcMessage& m : dbc.messages) {
        std::snprintf(id, sizeof id, "%x", static_cast<unsigned>(m.id));
        // The separator depends on what is already in the string, so there is no leading blank.
        // Identifier 100 gives "M 64", and an extended 0x10630000 gives "M 10630000x".
        out += (out.empty() ? "" : " ") + m.name + " " + id + (m.extended ? "x" : "");
    }
    // Left-out messages come after those read, whatever their order in the file: a bad M before a
    // good After gives "After 7d0 -M".
    for (const vehicle::DbcLeftOut& m : dbc.leftOut) out += (out.empty() ? "-" : " -") + m.name;
    return out;
}

// A fault inside one message leaves that message out, and one in a
// statement naming a message or signal leaves that statement out: each with
// one warning naming its line, and the reading goes on at the next section
// (the message After below each text is read). What the reader cannot step
// over refuses the file with its line.
TEST(DbcRead, FaultsLeaveOutTheirMessageOrStatementWithAWarningOrRefuseWithTheLine) {
    const std::string bo = "BO_ 100 M: 8 ECU\n";
    // Follows each text that should still be read, to show that the reader picks up again. Its
    // identifier 2000 (0x7d0) and its name are used by no case, so it can't cause a duplicate of
    // its own.
    const std::string after = "BO_ 2000 After: 8 ECU\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" ECU\n";
    // Some numbers worked out: 2684354560 is 0xA0000000, where bit 29 is set beside bit 31, and
    // 536870912 is 0x20000000, one above the 29-bit range. Big endian 0|2 starts at the lowest bit
    // of byte 0 and goes on at the top of byte 1, so it needs two bytes. Start bit 504 is the
    // first bit of byte 63, so 16 bits from there would need a 65th byte. With '0x10' as
    // identifier no message is recorded at all, so the summary has no -M.
    const struct {
        // A std::string and not a char pointer, because one case holds a NUL byte in its middle
        // that a C string would end at.
        std::string text;
        // Warnings are compared whole, errors only searched for this text. The message of 10 bytes
        // is followed by a comment, a value type and an attribute naming it, and still has just
        // this one warning: statements about a left-out message add none.
        const char* says;     // the warning, or (refused) part of the error
        const char* summary;  // Summary of what is read; nullptr: refused
    } cases[] = {
        // Inside a message: the message is left out.
        {bo + " SG_ S : 0|65@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:2: signal S is 65 bits long (expected 1 to 64); message M left out", "After 7d0 -M"},
        {bo + " SG_ S : 0|0@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:2: signal S is 0 bits long (expected 1 to 64); message M left out", "After 7d0 -M"},
        {"BO_ 2684354560 M: 8 ECU\n", "t.dbc:1: identifier 2684354560 is no extended identifier (expected bit 31 and 29 bits); message M left out", "After 7d0 -M"},
        {"BO_ 536870912 M: 8 ECU\n", "t.dbc:1: identifier 536870912 is above 0x1FFFFFFF (expected an 11-bit identifier, a 29-bit one, or bit 31 set for an extended one); message M left out", "After 7d0 -M"},
        {"BO_ 0x10 M: 8 ECU\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:1: expected a message identifier (decimal; bit 31 set for an extended one), not '0x10'; the BO_ line and its signals left out", "After 7d0"},
        {"BO_ 100 M: 9 ECU\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:1: message M is 9 bytes long (expected 0 to 8, or a CAN FD length: 12, 16, 20, 24, 32, 48, 64); message M left out", "After 7d0 -M"},
        {"BO_ 100 M: 10 ECU\nCM_ BO_ 100 \"x\";\nSIG_VALTYPE_ 100 S : 1;\nBA_ \"GenMsgCycleTime\" BO_ 100 10;\n", "t.dbc:1: message M is 10 bytes long (expected 0 to 8, or a CAN FD length: 12, 16, 20, 24, 32, 48, 64); message M left out", "After 7d0 -M"},
        {"BO_ 100 M 8 ECU\n", "t.dbc:1: expected ':' after the message's name, not '8'; message M left out", "After 7d0 -M"},
        {"BO_ 100 M-1: 8 ECU\n", "t.dbc:1: message name 'M-1' is not a name (letters, digits and '_'); message M-1 left out", "After 7d0 -M-1"},
        {"BO_ 100 M: 2 ECU\n SG_ S : 8|16@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:2: signal S (start bit 8, 16 bits, little endian) needs 3 bytes; message M has 2; message M left out", "After 7d0 -M"},
        {"BO_ 100 M: 1 ECU\n SG_ S : 0|2@0+ (1,0) [0|0] \"\" ECU\n", "t.dbc:2: signal S (start bit 0, 2 bits, big endian) needs 2 bytes; message M has 1; message M left out", "After 7d0 -M"},
        {"BO_ 100 M: 64 ECU\n SG_ S : 504|16@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:2: signal S (start bit 504, 16 bits, little endian) runs past 64 bytes; message M left out", "After 7d0 -M"},
        {bo + " SG_ S : 0|8@2+ (1,0) [0|0] \"\" ECU\n SG_ T : 8|8@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:2: expected the byte order and sign after '@' (1+, 1-: little endian; 0+, 0-: big endian), not '2+'; message M left out", "After 7d0 -M"},
        {bo + " SG_ S : 0|8@1+ (1;0) [0|0] \"\" ECU\n", "t.dbc:2: expected ',' between factor and offset, not ';'; message M left out", "After 7d0 -M"},
        {bo + " SG_ S : 0|8@1+ (x,0) [0|0] \"\" ECU\n", "t.dbc:2: expected the signal's factor, not 'x'; message M left out", "After 7d0 -M"},
        {bo + " SG_ S : 0|8@1+ (1,0)\n [0|0] ECU\n SG_ T : 8|8@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:3: expected the signal's unit in double quotes, not 'ECU'; message M left out", "After 7d0 -M"},
        {bo + " SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU ;\n", "t.dbc:2: expected the receiving nodes (names separated by ',') or the end of the SG_ line, not ';'; message M left out", "After 7d0 -M"},
        {bo + " SG_ S X : 0|8@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:2: expected 'M', 'mN' or ':' after signal S, not 'X'; message M left out", "After 7d0 -M"},
        {bo + " SG_ S : 0|8@1+ (1,0)\n [0|0] \"\" ECU\n SG_ S : 8|8@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:4: message M has a signal S already (line 2); message M left out", "After 7d0 -M"},
        {bo + " SG_ A m3 : 0|8@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:2: signal A is multiplexed (m3) but message M has no multiplexor (M); message M left out", "After 7d0 -M"},
        {bo + " SG_ S : 0|16@1- (1,0) [0|0] \"\" ECU\nSIG_VALTYPE_ 100 S : 1;\n", "t.dbc:3: signal S is 16 bits long; a float32 must be 32; message M left out", "After 7d0 -M"},
        {bo + " SG_ S : 0|32@1- (1,0) [0|0] \"\" ECU\nSIG_VALTYPE_ 100 S : 2;\n", "t.dbc:3: signal S is 32 bits long; a float64 must be 64; message M left out", "After 7d0 -M"},
        {"BO_ 100 M: 8 E\n SG_ S : 0|8@1+ (1,0) [0|0] \"a \\\"b\\\" c\" E ;\n", "t.dbc:2: expected the receiving nodes (names separated by ',') or the end of the SG_ line, not ';'; message M left out", "After 7d0 -M"},
        // A statement naming what is not there, or malformed: the statement is left out.
        {bo + " SG_ S : 0|32@1- (1,0) [0|0] \"\" ECU\nSIG_VALTYPE_ 100 T : 1;\n", "t.dbc:3: SIG_VALTYPE_ names signal T, which message M lacks; SIG_VALTYPE_ left out", "M 64 After 7d0"},
        {bo + "SIG_VALTYPE_ 101 S : 1;\n", "t.dbc:2: SIG_VALTYPE_ names message 0x65, which no BO_ defines; SIG_VALTYPE_ left out", "M 64 After 7d0"},
        {bo + "SIG_VALTYPE_ 100 S : 3;\n", "t.dbc:2: expected the value type 0 (integer), 1 (float32) or 2 (float64), not 3; SIG_VALTYPE_ left out", "M 64 After 7d0"},
        {bo + "CM_ BO_ 101 \"x\";\n", "t.dbc:2: CM_ BO_ names message 0x65, which no BO_ defines; CM_ left out", "M 64 After 7d0"},
        {bo + "CM_ SG_ 100 T \"x\";\n", "t.dbc:2: CM_ SG_ names signal T, which message M lacks; CM_ left out", "M 64 After 7d0"},
        {bo + "CM_ BO_ 100 \"line\none\" \"two\";\n", "t.dbc:3: expected ';' after the comment, not \"two\"; CM_ left out", "M 64 After 7d0"},
        {"BO_ 100 M: 8 E\nCM_ BO_ 100 \"a\\\"b\" x;\n", "t.dbc:2: expected ';' after the comment, not 'x'; CM_ left out", "M 64 After 7d0"},
        {bo + "CM_ XY_ 100 \"x\";\n", "t.dbc:2: expected BU_, BO_, SG_, EV_ or a string after CM_, not 'XY_'; CM_ left out", "M 64 After 7d0"},
        {bo + "BA_ \"SystemMessageLongSymbol\" BO_ 101 \"Long\";\n", "t.dbc:2: BA_ SystemMessageLongSymbol names message 0x65, which no BO_ defines; BA_ left out", "M 64 After 7d0"},
        {bo + "BA_ \"SystemSignalLongSymbol\" SG_ 100 T \"Long\";\n", "t.dbc:2: BA_ SystemSignalLongSymbol names signal T, which message M lacks; BA_ left out", "M 64 After 7d0"},
        {bo + "BA_ \"SystemSignalLongSymbol\" SG_ 100 T 7;\n", "t.dbc:2: expected the long name in double quotes, not '7'; BA_ left out", "M 64 After 7d0"},
        // Not to be stepped over: the file is refused.
        {"VERSION \"\"\n\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:3: SG_ outside a message", nullptr},
        {bo + "CM_ \"x\";\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU\n", "t.dbc:3: SG_ outside a message", nullptr},
        {"VERSION \"\"\n\nCM_ \"never\nclosed;\n", "t.dbc:3: the string opened here is never closed", nullptr},
        {bo + "BO_ 100 N: 8 ECU\n", "t.dbc:2: message N has identifier 0x64, which message M on line 1 has already", nullptr},
        {bo + "BO_ 101 M: 8 ECU\n", "t.dbc:2: message name M is taken already (line 1)", nullptr},
        {"BO_ 100 M: 8 ECU\n\n\"stray\"\n", "t.dbc:3: expected a section keyword", nullptr},
        {bo + "\n SG_ S : 0|8@1+ (1,0) [0|0] \"\"" + '\0' + " ECU\n", "t.dbc:3: holds a NUL byte", nullptr},
        {bo + " SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU\nCM_ SG_ 100 S \"open\n", "t.dbc:3: the string opened here is never closed", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Dbc dbc;
        std::string error;
        // A refused text is parsed alone, without After, since nothing behind the fault is read
        // into a result that counts.
        if (c.summary == nullptr) {
            EXPECT_FALSE(ParseDbc(c.text, "t.dbc", dbc, error));
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ParseDbc(c.text + after, "t.dbc", dbc, error)) << error;
        // One fault gives exactly one warning. The case with byte order '2+' has a sound signal T
        // after the faulty S, and T neither adds a warning nor brings the message back.
        ASSERT_EQ(dbc.warnings.size(), 1u) << (dbc.warnings.empty() ? "" : dbc.warnings.back());
        EXPECT_EQ(dbc.warningCount, 1u);
        EXPECT_EQ(dbc.warnings[0], c.says);
        EXPECT_EQ(Summary(dbc), c.summary);
        // A left-out message carries the same warning that was reported for it, so a later lookup
        // by name can say why it is missing. For cases that drop only a statement the list is
        // empty and the loop does nothing.
        for (const vehicle::DbcLeftOut& m : dbc.leftOut) EXPECT_EQ(m.warning, c.says);
    }
}

// The forms real files use beyond the DBC rules, read as the tools that
// write them mean them; those that break the rules with a warning.
TEST(DbcRead, TheFormsOfTheFieldsToolsAreRead) {
    // A plain signal for the cases that are about something else. It is one line long, which the
    // line numbers in the expected warnings count on.
    const std::string sg = " SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU\n";
    // Some of these depend on more than the form itself. 274923520 is 0x10630000 without bit 31:
    // the BO_ line warns and is read as extended, and the CM_ and SIG_VALTYPE_ statements that use
    // the same written number must find that message without a warning. The signals of the
    // independent-signals message would be faults elsewhere (80 bits, byte order 3), but there
    // they are passed over in silence, and the message isn't listed as left out either.
    const struct {
        const char* what;
        std::string text;
        // The full list in file order. An empty one means the form is accepted without a word.
        std::vector<std::string> warnings;
        const char* summary;
    } cases[] = {
        {"nodes one a line", "VERSION \"\"\nBU_:\n  NEO\n  MCU\n\nBO_ 100 M: 8 NEO\n" + sg, {}, "M 64"},
        {"nodes after the colon and on later lines", "BU_: A B\n C D\nBO_ 100 M: 8 A\n" + sg, {}, "M 64"},
        {"comment lines", "// written by hand\nBO_ 100 M: 8 ECU // the steering\n" + sg + "//CM_ BO_ 100 \"not this\";\n", {}, "M 64"},
        {"the independent-signals message with signals that fit no frame",
         "BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n SG_ Orphan : 0|80@1+ (1,0) [0|0] \"\" Vector__XXX\n"
         " SG_ Other : 99|8@3+ (1,0) [0|0] \"\" Vector__XXX\nCM_ SG_ 3221225472 Orphan \"x\";\nBO_ 100 M: 8 ECU\n" + sg,
         {}, "M 64"},
        {"a 29-bit identifier without bit 31",
         "BO_ 274923520 M: 8 ECU\n" + sg + "CM_ BO_ 274923520 \"door\";\nSIG_VALTYPE_ 274923520 S : 0;\n",
         {"t.dbc:1: identifier 274923520 is above 0x7FF without bit 31: read as the 29-bit identifier 0x10630000"},
         "M 10630000x"},
        {"names starting with a digit", "BO_ 100 1M: 8 ECU\n SG_ 2S : 0|8@1+ (1,0) [0|0] \"\" ECU\nCM_ SG_ 100 2S \"x\";\n",
         {"t.dbc:1: message name '1M' starts with a digit (read as it is)",
          "t.dbc:2: signal name '2S' starts with a digit (read as it is)"},
         "1M 64"},
        {"a comment without its ';'", "BO_ 100 M: 8 ECU\n" + sg + "CM_ BO_ 100 \"two\nlines\"\nBA_ \"x\" 1;\nCM_ SG_ 100 S \"s\"",
         {"t.dbc:3: CM_ without its ';' (closed at the next section)",
          "t.dbc:6: CM_ without its ';' (closed at the next section)"},
         "M 64"},
        {"sections not understood", "BO_ 100 M: 8 ECU\n" + sg + "BA_DEF_REL_ BU_SG_REL_ \"x\" INT 0 1;\nFOO_ bar baz\nSGTYPE_ T : 8@1+ (1,0) [0|0] \"\" 0 V;\n",
         {}, "M 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dbc dbc;
        std::string error;
        ASSERT_TRUE(ParseDbc(c.text, "t.dbc", dbc, error)) << error;
        EXPECT_EQ(dbc.warnings, c.warnings);
        EXPECT_EQ(Summary(dbc), c.summary);
    }
    // The table above checks only warnings and names, so the text with the missing ';' is read
    // once more to see that both comments arrive whole: the first ends where BA_ begins, the
    // second at the end of the file, which has no final newline.
    Dbc dbc;
    std::string error;
    ASSERT_TRUE(ParseDbc("BO_ 100 M: 8 ECU\n" + sg + "CM_ BO_ 100 \"two\nlines\"\nBA_ \"x\" 1;\nCM_ SG_ 100 S \"s\"", "t.dbc", dbc, error));
    ASSERT_EQ(dbc.messages.size(), 1u);
    EXPECT_EQ(dbc.messages[0].comment, "two\nlines");
    EXPECT_EQ(dbc.messages[0].signals[0].comment, "s");
}

// Long names, given as attributes, kept beside the names of 32 characters
// at most; a left-out message keeps its long name for the warning.
TEST(DbcRead, LongNamesAreKeptBesideTheShortOnes) {
    // Both are longer than the 32 characters a name in a BO_ or SG_ line may have: 40 and 42.
    const std::string longMessage(40, 'M'), longSignal = "Steering_wheel_angle_from_the_column_sensor";
    Dbc dbc;
    std::string error;
    // Message 101 is declared with 10 bytes, which is no CAN FD length, so it is left out. Its
    // long name comes several lines later and must still reach the left-out entry. The BA_DEF_
    // line only declares the attribute and names no message.
    ASSERT_TRUE(ParseDbc("BO_ 100 Short: 8 ECU\n SG_ Angle : 0|16@1- (0.1,0) [0|0] \"deg\" ECU\n"
                         "BO_ 101 Bad: 10 ECU\n"
                         "BA_DEF_ BO_ \"SystemMessageLongSymbol\" STRING ;\n"
                         "BA_ \"SystemMessageLongSymbol\" BO_ 100 \"" + longMessage + "\";\n"
                         "BA_ \"SystemSignalLongSymbol\" SG_ 100 Angle \"" + longSignal + "\";\n"
                         "BA_ \"SystemMessageLongSymbol\" BO_ 101 \"Bad_message_with_a_long_name\";\n",
                         "t.dbc", dbc, error))
        << error;
    ASSERT_EQ(dbc.messages.size(), 1u);
    const DbcMessage* m = dbc.Message(longMessage);
    // Both names must lead to the same object. Two failed lookups would also be equal as null
    // pointers, which is why the null check follows; the signal below is checked in the same way.
    ASSERT_EQ(m, dbc.Message("Short"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->longName, longMessage);
    EXPECT_EQ(m->Signal(longSignal), m->Signal("Angle"));
    ASSERT_NE(m->Signal("Angle"), nullptr);
    EXPECT_EQ(m->Signal("Angle")->longName, longSignal);
    // The one warning is for the length of message 101. The long name given to it afterwards
    // causes no second one.
    EXPECT_EQ(dbc.warnings.size(), 1u);
    ASSERT_NE(dbc.LeftOut("Bad_message_with_a_long_name"), nullptr);
    EXPECT_EQ(dbc.LeftOut("Bad_message_with_a_long_name"), dbc.LeftOut("Bad"));
}

// Warnings beyond the ones kept are counted.
TEST(DbcRead, WarningsBeyondTheKeptOnesAreCounted) {
    std::string text = "BO_ 100 M: 8 ECU\n";
    for (std::size_t i = 0; i < vehicle::kMaxDbcWarnings + 5; ++i) text += "CM_ BO_ 101 \"x\";\n";
    Dbc dbc;
    std::string error;
    ASSERT_TRUE(ParseDbc(text, "t.dbc", dbc, error)) << error;
    EXPECT_EQ(dbc.warnings.size(), vehicle::kMaxDbcWarnings);
    EXPECT_EQ(dbc.warningCount, vehicle::kMaxDbcWarnings + 5);
    EXPECT_EQ(dbc.warnings.back(), "t.dbc:1001: CM_ BO_ names message 0x65, which no BO_ defines; CM_ left out");
}

// A fault of the text itself (a NUL byte, a string never closed) is the one
// reported even where the lines before it hold a fault of their own, and a
// line cut short by the end of the file names the line of its last token.
TEST(DbcRead, FaultsOfTheTextWinOverFaultsOfTheLinesBeforeThem) {
    // Each text but the third has an earlier fault that would otherwise be reported, or would only
    // cost a message, as the multiplexed A without a multiplexor does. The NUL is added to a
    // std::string, as a literal handed over as a C string would stop before it.
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {std::string("BO_ x\n\n") + '\0', "t.dbc:3: holds a NUL byte"},
        {"\"stray\"\nCM_ \"never closed\n", "t.dbc:2: the string opened here is never closed"},
        {"BO_ 100 M: 8 E\n SG_ S : 0|8@1+ (1,0) [0|0] \"unit\n", "t.dbc:2: the string opened here is never closed"},
        {std::string("BO_ 100 M: 8 E\n SG_ A m3 : 0|8@1+ (1,0) [0|0] \"\" E\n") + '\0', "t.dbc:3: holds a NUL byte"},
        {std::string(1000, ';') + "\n" + '\0', "t.dbc:2: holds a NUL byte"},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters, or the case of a thousand semicolons would fill the failure
        // output.
        SCOPED_TRACE(c.text.substr(0, 80));
        Dbc dbc;
        std::string error;
        EXPECT_FALSE(ParseDbc(c.text, "t.dbc", dbc, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // Escapes inside strings: \" and \\ stand for themselves, any other
    // backslash is kept.
    const Dbc dbc = Parsed("BO_ 100 M: 8 E\nCM_ BO_ 100 \"a \\\"q\\\" \\\\ \\n\";\n");
    ASSERT_EQ(dbc.messages.size(), 1u);
    EXPECT_EQ(dbc.messages[0].comment, "a \"q\" \\ \\n");
}

// Many messages, signals of the same name in several of them, a standard
// and an extended message of the same number, and the comments and value
// types after all the messages, last message first: each lands on its own
// message and signal, and a name or identifier given twice names the line
// that has it first.
TEST(DbcRead, ManyMessagesResolveCommentsAndValueTypesToTheirOwnMessage) {
    // Messages 0 to 1999 have standard identifiers equal to their index, and 2000 to 2999 have
    // extended ones from 0 to 999. So the numbers 0 to 999 exist twice, and a lookup that ignored
    // the format would mix up Message5 and Message2005.
    constexpr int kMessages = 3000;
    const auto stdId = [](int i) { return std::to_string(i % 2000); };                    // 0..1999: standard
    // Adding 0x80000000 sets bit 31, the mark of an extended identifier: Message2200 is written as
    // 2147483848.
    const auto extId = [](int i) { return std::to_string(0x80000000u + static_cast<unsigned>(i)); };
    const auto id = [&](int i) { return i < 2000 ? stdId(i) : extId(i - 2000); };       // 2000..: extended 0..
    std::string text = "VERSION \"\"\nBU_: Gw\n";
    std::vector<int> boLine(kMessages);
    int line = 3;
    for (int i = 0; i < kMessages; ++i) {
        const std::string n = std::to_string(i);
        boLine[static_cast<std::size_t>(i)] = line;
        text += "BO_ " + id(i) + " Message" + n + ": 8 Gw\n";
        text += " SG_ Counter : 0|4@1+ (1,0) [0|15] \"\" Gw\n";
        text += " SG_ Value" + n + " : 32|32@1- (1,0) [0|0] \"\" Gw\n";
        text += " SG_ Wide : 0|64@1- (1,0) [0|0] \"\" Gw\n";
        line += 4;
    }
    // Going backwards, the order of the statements can't agree with that of the messages, so they
    // have to be resolved by identifier and not by position. Counter and Wide exist in all the
    // messages, so for those the signal's name alone isn't enough either.
    for (int i = kMessages - 1; i >= 0; --i) {
        const std::string n = std::to_string(i);
        text += "CM_ BO_ " + id(i) + " \"message " + n + "\";\n";
        text += "CM_ SG_ " + id(i) + " Counter \"counter of " + n + "\";\n";
        text += "VAL_ " + id(i) + " Counter 0 \"zero\" ;\n";
        text += "BA_ \"GenMsgCycleTime\" BO_ " + id(i) + " 10;\n";
        // A third of the messages make Value a float32, another third make Wide a float64, and the
        // rest set neither. A value type that lands on a neighbouring message or on the wrong
        // signal shows up in the type checks below.
        if (i % 3 == 0) text += "SIG_VALTYPE_ " + id(i) + " Value" + n + " : 1;\n";
        if (i % 3 == 1) text += "SIG_VALTYPE_ " + id(i) + " Wide : 2;\n";
    }
    const Dbc dbc = Parsed(text);
    ASSERT_EQ(dbc.messages.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        const DbcMessage& m = dbc.messages[static_cast<std::size_t>(i)];
        EXPECT_EQ(m.name, "Message" + n);
        EXPECT_EQ(m.extended, i >= 2000);
        EXPECT_EQ(m.line, boLine[static_cast<std::size_t>(i)]);
        EXPECT_EQ(m.comment, "message " + n);
        ASSERT_EQ(m.signals.size(), 3u);
        EXPECT_EQ(m.signals[0].comment, "counter of " + n);
        EXPECT_EQ(m.signals[1].type, i % 3 == 0 ? vehicle::ValueType::Float32 : vehicle::ValueType::Signed);
        EXPECT_EQ(m.signals[2].type, i % 3 == 1 ? vehicle::ValueType::Float64 : vehicle::ValueType::Signed);
        // Compares addresses: the lookup must give the element of this Dbc's own list, not an
        // equal one elsewhere.
        EXPECT_EQ(dbc.Message("Message" + n), &m);
    }

    // Appended behind each fault to show that reading goes on. 2001 without bit 31 is a standard
    // identifier not in use, although an extended message with index 2001 exists. The leading
    // newline ends the fault's line.
    const std::string last = "\nBO_ 2001 Last: 8 Gw\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" Gw\n";
    // The text ends with a newline, so the number of newlines plus one is the line the fault is
    // put on.
    const int after = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));  // the first line after the text
    // 2147483848 is extended 200 (0xc8), which Message2200 has. 2147488648 is extended 5000, which
    // is free, so only the name clashes there. 2147484648 is extended 1000 (0x3e8), one past the
    // last extended message, while standard 1000 does exist and must not be taken for it. In the
    // last case 2000 is a free standard identifier; the second Counter stands two lines below the
    // BO_ line, and the message names the first one's line as well.
    const struct {
        std::string text;
        std::string says;
        bool refused;  // else read, with the warning
    } faults[] = {
        {"BO_ 2147483848 Again: 8 Gw\n",
         ":" + std::to_string(after) + ": message Again has identifier 0xc8 (extended), which message Message2200 on line " +
             std::to_string(boLine[2200]) + " has already", true},
        {"BO_ 1999 Again: 8 Gw\n", ":" + std::to_string(after) + ": message Again has identifier 0x7cf, which message Message1999", true},
        {"BO_ 2147488648 Message2999: 8 Gw\n",
         ":" + std::to_string(after) + ": message name Message2999 is taken already (line " + std::to_string(boLine[2999]) + ")", true},
        {"CM_ SG_ 7 Value8 \"x\";\n", ":" + std::to_string(after) + ": CM_ SG_ names signal Value8, which message Message7 lacks; CM_ left out", false},
        {"SIG_VALTYPE_ 2147483649 Value2000 : 1;\n",
         ":" + std::to_string(after) + ": SIG_VALTYPE_ names signal Value2000, which message Message2001 lacks; SIG_VALTYPE_ left out", false},
        {"CM_ BO_ 2147484648 \"x\";\n", ":" + std::to_string(after) + ": CM_ BO_ names message 0x3e8 (extended), which no BO_ defines; CM_ left out", false},
        {"BO_ 2000 Extra: 8 Gw\n SG_ Counter : 0|4@1+ (1,0) [0|15] \"\" Gw\n SG_ Counter : 4|4@1+ (1,0) [0|15] \"\" Gw\n",
         ":" + std::to_string(after + 2) + ": message Extra has a signal Counter already (line " + std::to_string(after + 1) + "); message Extra left out", false},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.text);
        Dbc read;
        std::string error;
        if (f.refused) {
            EXPECT_FALSE(ParseDbc(text + f.text + last, "t.dbc", read, error));
            EXPECT_NE(error.find("t.dbc" + f.says), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ParseDbc(text + f.text + last, "t.dbc", read, error)) << error;
        // The extra message is Last. Extra, where the fault defines it, is left out and doesn't
        // count.
        EXPECT_EQ(read.messages.size(), static_cast<std::size_t>(kMessages) + 1);
        EXPECT_EQ(read.warnings, std::vector<std::string>{"t.dbc" + f.says});
    }
}

// A file at the size limit is read with memory of about its own size: here
// under a cap of the address space at twice the file's size beyond what the
// process holds already (with the text). Refused at its first token or
// read to its end, the same as a small file.
TEST(DbcRead, AFileAtTheSizeLimitIsReadWithinTwiceItsSize) {
#if !defined(__linux__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs Linux's RLIMIT_AS and no sanitizer's shadow memory";
#else
    const std::size_t size = vehicle::kMaxDbcBytes;
    // Filled with two characters at a time while more than three are still free, so at most size -
    // 2 are used when the loop ends and the closing ';' and newline still fit within the limit. A
    // text above the limit wouldn't test the memory at all.
    std::string skipped = "BA_ ";
    while (skipped.size() + 3 < size) skipped += "1 ";
    skipped += ";\n";
    const struct {
        const char* what;
        std::string text;
        const char* says;  // nullptr: read
    } cases[] = {
        {"';' only", std::string(size, ';'), "t.dbc:1: expected a section keyword (BO_, SG_, CM_, BA_, VAL_, ...), not ';'"},
        {"';' and a NUL byte at the end", std::string(size - 1, ';') + '\0', "t.dbc:1: holds a NUL byte (not a text file?)"},
        {"one skipped section of numbers", skipped, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays -1 when the status file can't be read or has no VmSize line, and the assertion
        // below then fails before a wrong limit is set.
        long vmKib = -1;
        std::ifstream status("/proc/self/status");
        // VmSize is the address space in use, in KiB. The 7 skips the label and atol the blanks
        // after it. It is read once the texts of all cases exist, so they don't eat into the
        // allowance.
        for (std::string l; std::getline(status, l);)
            if (l.rfind("VmSize:", 0) == 0) vmKib = std::atol(l.c_str() + 7);
        ASSERT_GT(vmKib, 0);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
        rlimit capped = old;
        // Both parts in bytes: what the process holds now, plus twice the file's size for the
        // reader to work with. Only the soft limit changes, so it can be raised again without
        // privileges.
        capped.rlim_cur = static_cast<rlim_t>(vmKib) * 1024 + 2 * size;
        // A stricter limit already in force stays, so the test never lifts the one it was started
        // with.
        if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < capped.rlim_cur) capped.rlim_cur = old.rlim_cur;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
        Dbc dbc;
        std::string error;
        bool read = false, exhausted = false;
        // Running out of memory is noted here and reported later. An assertion inside the capped
        // stretch would need memory for its own message.
        try {
            read = ParseDbc(c.text, "t.dbc", dbc, error);
        } catch (const std::bad_alloc&) {
            exhausted = true;
        }
        // Goes before any check of the result: the cap holds for the whole process, and would
        // otherwise hit the later cases and tests too.
        ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
        if (exhausted) {
            ADD_FAILURE() << "memory ran out";
            continue;
        }
        if (c.says) {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, c.says);
        } else {
            EXPECT_TRUE(read) << error;
            EXPECT_TRUE(dbc.messages.empty());
        }
    }
#endif
}

}  // namespace

namespace {

// VAL_ lines after one message: the labels each signal keeps (by raw
// value, as the frame carries it before factor and offset), or the error.
TEST(DbcRead, ValueTablesGiveSignalsTheirLabelsByRawValue) {
    const std::string head =
        "BO_ 100 M: 8 ECU\n"
        " SG_ Gear : 0|4@1+ (1,0) [0|15] \"\" ECU\n"
        " SG_ Temp : 8|8@1- (0.5,-10) [-74|53.5] \"degC\" ECU\n"
        "BO_ 2147483848 X: 8 ECU\n"
        " SG_ Mode : 0|8@1+ (1,0) [0|255] \"\" ECU\n";
    using Labels = std::vector<std::pair<std::int64_t, std::string>>;
    // Temp shows that labels go by raw value: -128 is the key, not the -74 that -128 * 0.5 - 10
    // gives. Of two tables for one signal the later one replaces the earlier whole, so the 5 is
    // gone and only 6 is left, with its second label. A VAL_ that starts with a name instead of an
    // identifier belongs to an environment variable and is passed over without a warning.
    const struct {
        const char* what;
        std::string lines;
        // What each signal must hold afterwards, sorted by raw value. Empty also stands for a
        // signal whose table has no entries.
        Labels gear, temp, mode;
        // Without the common ending about the statement being left out, which the check adds.
        // Cases that are read leave this null.
        const char* warns = nullptr;  // the warning, where the VAL_ is left out
    } cases[] = {
        {"labels sorted by value, however written", "VAL_ 100 Gear 3 \"DRIVE\" 0 \"PARK\" 1 \"REVERSE\" ;\n",
         {{0, "PARK"}, {1, "REVERSE"}, {3, "DRIVE"}}, {}, {}},
        {"negative raw values, a comma and quotes in a label",
         "VAL_ 100 Temp -128 \"no, none\" -1 \"below \\\"zero\\\"\" 127 \"hot\" ;\n", {},
         {{-128, "no, none"}, {-1, "below \"zero\""}, {127, "hot"}}, {}},
        {"an extended message's, across lines", "VAL_ 2147483848 Mode 2 \"B\"\n  1 \"A\" ;\n", {}, {},
         {{1, "A"}, {2, "B"}}},
        {"a value given twice keeps its last label; a later VAL_ replaces the table",
         "VAL_ 100 Gear 1 \"a\" 1 \"b\" ;\nVAL_ 100 Temp 5 \"x\" ;\nVAL_ 100 Temp 6 \"y\" 6 \"z\" ;\n", {{1, "b"}},
         {{6, "z"}}, {}},
        {"an empty table, an environment variable's", "VAL_ 100 Gear ;\nVAL_ EnvLight 0 \"off\" 1 \"on\" ;\n", {}, {},
         {}},
        {"a message nobody defines", "VAL_ 200 Gear 1 \"a\" ;\n", {}, {}, {},
         "t.dbc:6: VAL_ names message 0xc8, which no BO_ defines"},
        {"a signal the message lacks", "VAL_ 100 Speed 1 \"a\" ;\n", {}, {}, {},
         "t.dbc:6: VAL_ names signal Speed, which message M lacks"},
        {"a value that is no integer", "VAL_ 100 Gear 1.5 \"a\" ;\n", {}, {}, {},
         "t.dbc:6: expected a raw value (a whole number) or ';' in VAL_, not '1.5'"},
        {"a label not in quotes", "VAL_ 100 Gear 1 a ;\n", {}, {}, {},
         "t.dbc:6: expected a label in double quotes after raw value 1, not 'a'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dbc dbc;
        std::string error;
        ASSERT_TRUE(ParseDbc(head + c.lines, "t.dbc", dbc, error)) << error;
        // The labels aren't compared in these cases, only that the warning is the single one.
        if (c.warns) {
            EXPECT_EQ(dbc.warnings, std::vector<std::string>{std::string(c.warns) + "; VAL_ left out"});
            continue;
        }
        EXPECT_EQ(dbc.warnings, std::vector<std::string>{});
        EXPECT_EQ(dbc.messages[0].signals[0].choices, c.gear);
        EXPECT_EQ(dbc.messages[0].signals[1].choices, c.temp);
        EXPECT_EQ(dbc.messages[1].signals[0].choices, c.mode);
    }
}

// The raw value a frame gives a table's lookup, by signal type: the
// integer before scaling, sign-extended; a float's value cut towards zero,
// and none for one no integer holds.
TEST(DbcRead, AFrameLooksUpItsRawValueInTheTable) {
    const Dbc dbc = Parsed(
        "BO_ 100 M: 8 ECU\n"
        " SG_ U : 0|8@1+ (0.5,100) [0|0] \"\" ECU\n"
        " SG_ S : 8|8@1- (0.5,100) [0|0] \"\" ECU\n"
        " SG_ F : 32|32@1- (1,0) [0|0] \"\" ECU\n"
        "SIG_VALTYPE_ 100 F : 1;\n"
        "VAL_ 100 U 2 \"two\" ;\nVAL_ 100 S -2 \"minus two\" ;\nVAL_ 100 F 2 \"two\" -2 \"minus two\" ;\n");
    const DbcMessage& m = dbc.messages[0];
    // Keeps two misses apart: "(no key)" when the frame's value can't be made an integer, "(none)"
    // when it can but the table has no label for it.
    const auto label = [](const vehicle::DbcSignal& s, const std::vector<std::uint8_t>& data) -> std::string {
        std::int64_t key = 0;
        if (!vehicle::ChoiceKey(s, data.data(), key)) return "(no key)";
        const std::string* l = s.Choice(key);
        return l ? *l : "(none)";
    };
    // F starts at bit 32, so its four bytes begin at byte 4. They are copied in the host's order,
    // which matches the signal's on a little endian host.
    const auto floatFrame = [](float f) {
        std::vector<std::uint8_t> d(8, 0);
        std::memcpy(d.data() + 4, &f, 4);
        return d;
    };
    // A raw 2 is found although the scaled value is 2 * 0.5 + 100 = 101. In the signed signal 0xFE
    // is -2, and has to be sign-extended to 64 bits to match the table's key.
    EXPECT_EQ(label(m.signals[0], {2, 0, 0, 0, 0, 0, 0, 0}), "two");
    EXPECT_EQ(label(m.signals[0], {3, 0, 0, 0, 0, 0, 0, 0}), "(none)");
    EXPECT_EQ(label(m.signals[1], {0, 0xFE, 0, 0, 0, 0, 0, 0}), "minus two");
    EXPECT_EQ(label(m.signals[2], floatFrame(2.7f)), "two");
    // Cutting towards zero gives -2; rounding down would give -3 and find nothing.
    EXPECT_EQ(label(m.signals[2], floatFrame(-2.7f)), "minus two");
    // 1e30 is far beyond the largest 64-bit integer, about 9.2e18. Converting it or a NaN to an
    // integer is undefined in C++, so both have to be turned away before the conversion.
    EXPECT_EQ(label(m.signals[2], floatFrame(1e30f)), "(no key)");
    EXPECT_EQ(label(m.signals[2], floatFrame(std::numeric_limits<float>::quiet_NaN())), "(no key)");
}

// A hostile file of labels: read with memory bounded by its size, and in
// time linear in it (one table of many labels, many tables of one).
TEST(DbcRead, ManyLabelsAreReadOnceEach) {
    std::string text = "BO_ 100 M: 8 ECU\n SG_ S : 0|64@1- (1,0) [0|0] \"\" ECU\nVAL_ 100 S";
    // Written from the highest value down, the worst order for a table kept sorted by inserting
    // one label at a time.
    for (int i = 200000; i > 0; --i) text += " " + std::to_string(i) + " \"L" + std::to_string(i) + "\"";
    text += " ;\n";
    // Another 100000 tables for the same signal, each replacing the last. That makes 300000 labels
    // written in all, more than the limit tested below, yet the file is read: labels that were
    // replaced don't count towards it.
    for (int i = 0; i < 100000; ++i) text += "VAL_ 100 S " + std::to_string(i) + " \"x\" ;\n";
    const Dbc dbc = Parsed(text);
    ASSERT_EQ(dbc.messages[0].signals[0].choices.size(), 1u) << "the last VAL_ replaces the others";
    EXPECT_EQ(dbc.messages[0].signals[0].choices[0], (std::pair<std::int64_t, std::string>{99999, "x"}));
    // Past 2^18 labels in all: refused.
    std::string many = "BO_ 100 M: 8 ECU\n SG_ S : 0|64@1- (1,0) [0|0] \"\" ECU\n SG_ T : 0|8@1- (1,0) [0|0] \"\" ECU\n";
    many += "VAL_ 100 S";
    // 2^18 - 1 labels, 0 to 262142, one short of the limit. The two for T then bring the sum to
    // 262145. Neither table is too large alone, so the limit has to be kept over all signals
    // together. It refuses the file and isn't a warning.
    for (int i = 0; i < (1 << 18) - 1; ++i) many += " " + std::to_string(i) + " \"\"";
    many += " ;\nVAL_ 100 T 1 \"a\" 2 \"b\" ;\n";
    Dbc refused;
    std::string error;
    EXPECT_FALSE(ParseDbc(many, "t.dbc", refused, error));
    EXPECT_EQ(error, "t.dbc:5: the value tables hold more than 262144 labels");
}

// BA_ "GenMsgCycleTime" on a message: its cycle time; other attributes and
// other objects' are skipped as before.
TEST(DbcRead, AMessageKeepsItsCycleTime) {
    // C is the message that must stay without a time. Its attribute only begins with the right
    // name, so names have to be compared whole, and the default of 0 from BA_DEF_DEF_ isn't filled
    // in. Message B is found by its identifier with bit 31 set, as in the other statements.
    const Dbc dbc = Parsed(
        "BO_ 100 A: 8 ECU\nBO_ 2147483848 B: 8 ECU\nBO_ 300 C: 8 ECU\n"
        "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\n"
        "BA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n"
        "BA_ \"GenMsgCycleTime\" BO_ 100 20;\n"
        "BA_ \"GenMsgCycleTime\" BO_ 2147483848 1000;\n"
        "BA_ \"GenMsgCycleTimeFast\" BO_ 300 5;\n"
        "BA_ \"GenSigStartValue\" SG_ 300 X 5;\n"
        "BA_ \"BusType\" \"CAN\";\n");
    EXPECT_EQ(dbc.messages[0].cycleTimeMs, 20);
    EXPECT_EQ(dbc.messages[1].cycleTimeMs, 1000);
    // -1 means that the file gives the message no cycle time, which keeps it apart from a time of
    // 0 that is really written there.
    EXPECT_EQ(dbc.messages[2].cycleTimeMs, -1);
}

}  // namespace
