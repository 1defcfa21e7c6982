// Multiplexing, read from DBC text and decoded through the compiled lookup
// with every signal of the message: a signal is yielded when every
// multiplexor on its path selects it. Each case is a small message, frames
// and the signals each frame yields; the values are those the reference
// decoder (cantools, decode_choices=False) gives for the same text and
// bytes, where a multiplexor value that selects nothing leaves out what
// lies under it (frames shorter than their message, which the reference
// does not decode, follow our rule for those: what they lack is left out).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vehicle/dbc.h"
#include "vehicle/frame_lookup.h"

using vehicle::Dbc;
using vehicle::ParseDbc;

namespace {

// One frame to decode and what must come out of it. The length of data becomes the frame's length,
// so a vector shorter than the BO_ size stands for a short frame. The expected text is compared
// character by character, with an empty string for a frame that yields nothing.
struct FrameCase {
    std::vector<std::uint8_t> data;
    const char* yields;  // "Signal=value ..." in the message's signal order
};

// The dbc text must define exactly one message, since Yielded builds its frames from the first
// one, and what labels the case in a failure.
struct MuxCase {
    const char* what;
    const char* dbc;
    std::vector<FrameCase> frames;
};

// What one frame yields, as "Signal=value ...", signals in the DBC's order.
std::string Yielded(const Dbc& dbc, const vehicle::FrameLookup& lookup, const std::vector<vehicle::SignalTarget>& targets,
                    const std::vector<std::uint8_t>& bytes) {
    // Only the first message is used, and targets must be the very list the lookup was built from:
    // slots are positions in that list, so another list would put values under the wrong names.
    const vehicle::DbcMessage& m = dbc.messages[0];
    CanFrame f;
    f.id = m.id;
    // Standard and extended identifiers are separate number spaces in CAN, so the identifier alone
    // does not settle which message is meant. The BO_ number 2147484160 below is 0x80000200: bit
    // 31 marks an extended identifier, here 0x200.
    f.flags = m.extended ? canMSG_EXT : canMSG_STD;
    f.dlc = static_cast<std::uint32_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) f.data[i] = bytes[i];
    // Decode gets a bare pointer without a size, so the buffer must hold the largest count the
    // lookup can produce. Only the first n entries belong to this frame.
    std::vector<vehicle::SlotValue> out(lookup.MaxValuesPerFrame());
    const std::size_t n = lookup.Decode(f, out.data());
    // Puts the values into the message's signal order, whatever order Decode wrote them in. The
    // pointers lead into out, which must not be resized before the text is built.
    std::vector<const vehicle::SlotValue*> bySignal(m.signals.size(), nullptr);
    // From slot to target to signal: with the single target {0, 2}, slot 0 leads to signal 2.
    for (std::size_t i = 0; i < n; ++i) bySignal[targets[out[i].slot].signal] = &out[i];
    std::string text;
    for (std::size_t s = 0; s < m.signals.size(); ++s) {
        // A signal that was not yielded is left out rather than printed as 0, so "MuxB=0" means
        // that the multiplexor was read and held 0.
        if (bySignal[s] == nullptr) continue;
        char value[40];
        // %g drops trailing zeros and keeps six significant digits, enough for the largest value
        // here, 65535, and for fractions such as 3.5.
        std::snprintf(value, sizeof value, "%g", bySignal[s]->value);
        text += (text.empty() ? "" : " ") + m.signals[s].name + "=" + value;
    }
    return text;
}

TEST(DbcMultiplexing, EachSignalIsYieldedWhenEveryMultiplexorOnItsPathSelectsIt) {
    // A signal's own mN counts beside its ranges: Wide is m7 with 10-20, 300-300 and 65000-65535,
    // so Page 7 selects it and Page 21 does not. Raw values are scaled by (factor,offset): B1 with
    // (0.5,-1) turns 9 into 3.5. Byte 0x21 holds two 4-bit multiplexors, MuxA=1 in the low half
    // and MuxB=2 in the high half. Page is big-endian, so 0x01 0x2C reads 300.
    const MuxCase cases[] = {
        {"one signal on several values of one multiplexor: its mN and the ranges of SG_MUL_VAL_",
         R"(BO_ 100 M: 2 E
 SG_ Mux M : 0|8@1+ (1,0) [0|0] "" E
 SG_ A m0 : 8|8@1+ (1,0) [0|0] "" E
 SG_ B m1 : 8|8@1+ (1,0) [0|0] "" E
SG_MUL_VAL_ 100 A Mux 0-0, 3-5;
)",
         {{{0, 10}, "Mux=0 A=10"}, {{3, 20}, "Mux=3 A=20"}, {{1, 30}, "Mux=1 B=30"}, {{5, 40}, "Mux=5 A=40"},
          {{6, 50}, "Mux=6"}, {{2, 60}, "Mux=2"}}},
        {"a multiplexed multiplexor (m2M): its signals only while its own multiplexor selects it",
         R"(BO_ 200 C: 4 E
 SG_ MuxA M : 0|8@1+ (1,0) [0|0] "" E
 SG_ A1 m1 : 8|8@1+ (1,0) [0|0] "" E
 SG_ MuxB m2M : 8|8@1+ (1,0) [0|0] "" E
 SG_ B0 m0 : 16|8@1+ (1,0) [0|0] "" E
 SG_ B1 m1 : 24|8@1+ (0.5,-1) [0|0] "" E
SG_MUL_VAL_ 200 A1 MuxA 1-1;
SG_MUL_VAL_ 200 MuxB MuxA 2-2;
SG_MUL_VAL_ 200 B0 MuxB 0-0;
SG_MUL_VAL_ 200 B1 MuxB 1-1;
)",
         {{{1, 7, 8, 9}, "MuxA=1 A1=7"},
          {{1, 1, 8, 9}, "MuxA=1 A1=1"},  // MuxB's bits read 1, but MuxA does not select MuxB
          {{2, 0, 8, 9}, "MuxA=2 MuxB=0 B0=8"},
          {{2, 1, 8, 9}, "MuxA=2 MuxB=1 B1=3.5"},
          {{2, 5, 8, 9}, "MuxA=2 MuxB=5"},
          {{3, 1, 8, 9}, "MuxA=3"}}},
        {"a multiplexed multiplexor written M, its values given by SG_MUL_VAL_ (as some tools write one)",
         R"(BO_ 200 C: 4 E
 SG_ MuxA M : 0|8@1+ (1,0) [0|0] "" E
 SG_ MuxB M : 8|8@1+ (1,0) [0|0] "" E
 SG_ B1 m1 : 24|8@1+ (1,0) [0|0] "" E
SG_MUL_VAL_ 200 MuxB MuxA 2-3;
SG_MUL_VAL_ 200 B1 MuxB 1-1;
)",
         {{{3, 1, 8, 9}, "MuxA=3 MuxB=1 B1=9"}, {{1, 1, 8, 9}, "MuxA=1"}}},
        {"two multiplexors side by side, each with its own signals, and a plain signal",
         R"(BO_ 300 I: 8 E
 SG_ MuxA M : 0|4@1+ (1,0) [0|0] "" E
 SG_ MuxB M : 4|4@1+ (1,0) [0|0] "" E
 SG_ A0 m0 : 8|8@1+ (1,0) [0|0] "" E
 SG_ A1 m1 : 8|8@1- (1,0) [0|0] "" E
 SG_ B1 m1 : 16|16@1+ (0.1,0) [0|0] "" E
 SG_ Plain : 56|8@1+ (1,0) [0|0] "" E
SG_MUL_VAL_ 300 A0 MuxA 0-0;
SG_MUL_VAL_ 300 A1 MuxA 1-1;
SG_MUL_VAL_ 300 B1 MuxB 1-2;
)",
         {{{0x10, 0xFF, 0x10, 0x00, 0, 0, 0, 3}, "MuxA=0 MuxB=1 A0=255 B1=1.6 Plain=3"},
          {{0x01, 0xFF, 0x10, 0x00, 0, 0, 0, 3}, "MuxA=1 MuxB=0 A1=-1 Plain=3"},
          {{0x21, 0x02, 0x10, 0x00, 0, 0, 0, 3}, "MuxA=1 MuxB=2 A1=2 B1=1.6 Plain=3"},
          {{0x33, 0x02, 0x10, 0x00, 0, 0, 0, 3}, "MuxA=3 MuxB=3 Plain=3"}}},
        {"ranges of a 16-bit big-endian multiplexor, up to its largest value, on an extended message",
         R"(BO_ 2147484160 R: 4 E
 SG_ Page M : 7|16@0+ (1,0) [0|0] "" E
 SG_ Low m0 : 16|8@1+ (1,0) [0|0] "" E
 SG_ Wide m7 : 24|8@1+ (2,0) [0|0] "" E
SG_MUL_VAL_ 2147484160 Wide Page 10-20, 300-300, 65000-65535;
SG_MUL_VAL_ 2147484160 Low Page 1-2;
)",
         {{{0x00, 0x00, 1, 2}, "Page=0 Low=1"},
          {{0x00, 0x02, 1, 2}, "Page=2 Low=1"},
          {{0x00, 0x03, 1, 2}, "Page=3"},
          {{0x00, 0x07, 1, 2}, "Page=7 Wide=4"},
          {{0x00, 0x0A, 1, 2}, "Page=10 Wide=4"},
          {{0x00, 0x14, 1, 2}, "Page=20 Wide=4"},
          {{0x00, 0x15, 1, 2}, "Page=21"},
          {{0x01, 0x2C, 1, 2}, "Page=300 Wide=4"},
          {{0xFD, 0xE7, 1, 2}, "Page=64999"},
          {{0xFF, 0xFF, 1, 2}, "Page=65535 Wide=4"}}},
        {"a frame too short for a multiplexor yields nothing under it",
         R"(BO_ 400 S: 4 E
 SG_ First : 0|8@1+ (1,0) [0|0] "" E
 SG_ Mux M : 16|8@1+ (1,0) [0|0] "" E
 SG_ Low m1 : 8|8@1+ (1,0) [0|0] "" E
SG_MUL_VAL_ 400 Low Mux 1-3;
)",
         {{{5, 6, 2}, "First=5 Mux=2 Low=6"}, {{5, 6}, "First=5"}}},
    };
    // An ASSERT that fails ends the whole test and the cases after it do not run, while a wrong
    // frame only fails its EXPECT and the loop goes on.
    for (const MuxCase& c : cases) {
        SCOPED_TRACE(c.what);
        Dbc dbc;
        std::string error;
        ASSERT_TRUE(ParseDbc(c.dbc, "t.dbc", dbc, error)) << error;
        // ParseDbc also succeeds when it leaves out a faulty message with a warning, so its result
        // alone does not prove that messages[0] exists.
        ASSERT_EQ(dbc.messages.size(), 1u);
        std::vector<vehicle::SignalTarget> all;
        // Every signal is a target, in message order, so slot and signal number are the same here.
        for (std::size_t s = 0; s < dbc.messages[0].signals.size(); ++s) all.push_back({0, s});
        vehicle::FrameLookup lookup;
        ASSERT_TRUE(lookup.Build(dbc, all, error)) << error;
        for (const FrameCase& f : c.frames) EXPECT_EQ(Yielded(dbc, lookup, all, f.data), f.yields);
    }
}

// Through a lookup that maps only some signals: the multiplexors on a
// mapped signal's path are read even where nobody maps them.
TEST(DbcMultiplexing, AMappedSignalIsSelectedByMultiplexorsNobodyMaps) {
    Dbc dbc;
    std::string error;
    ASSERT_TRUE(ParseDbc(R"(BO_ 200 C: 4 E
 SG_ MuxA M : 0|8@1+ (1,0) [0|0] "" E
 SG_ MuxB m2M : 8|8@1+ (1,0) [0|0] "" E
 SG_ B1 m1 : 24|8@1+ (1,0) [0|0] "" E
SG_MUL_VAL_ 200 MuxB MuxA 2-2;
SG_MUL_VAL_ 200 B1 MuxB 1-1;
)",
                         "t.dbc", dbc, error))
        << error;
    vehicle::FrameLookup lookup;
    // Message 0, signal 2: B1 alone is mapped, so neither MuxA nor MuxB may appear in the output.
    const std::vector<vehicle::SignalTarget> b1{{0, 2}};
    ASSERT_TRUE(lookup.Build(dbc, b1, error)) << error;
    // MuxA=2 selects MuxB, MuxB=1 selects B1, and byte 3 gives 9.
    EXPECT_EQ(Yielded(dbc, lookup, b1, {2, 1, 0, 9}), "B1=9");
    EXPECT_EQ(Yielded(dbc, lookup, b1, {2, 0, 0, 9}), "");
    // Byte 1 still reads 1, which would select B1, but MuxA=1 does not select MuxB. Checking only
    // the nearest multiplexor would wrongly yield B1=9.
    EXPECT_EQ(Yielded(dbc, lookup, b1, {1, 1, 0, 9}), "");
}

// What the multiplexing lines can get wrong, each with one warning naming
// its line: a statement that cannot be read, or names a message no BO_
// defines, is left out; multiplexing that selects a signal wrongly leaves
// out its message (its signals would be read at the wrong times).
TEST(DbcMultiplexing, FaultsLeaveOutTheirStatementOrMessageWithAWarning) {
    const std::string bo = "BO_ 100 M: 8 E\n SG_ Mux M : 0|8@1+ (1,0) [0|0] \"\" E\n SG_ A m1 : 8|8@1+ (1,0) [0|0] \"\" E\n";
    // Two plain multiplexors, so an mN alone cannot tell which of them selects its signal.
    const std::string two = "BO_ 100 M: 8 E\n SG_ X M : 0|8@1+ (1,0) [0|0] \"\" E\n SG_ Y M : 8|8@1+ (1,0) [0|0] \"\" E\n";
    const std::string mLeftOut = "; message M left out";
    const std::string statementLeftOut = "; SG_MUL_VAL_ left out";
    const struct {
        std::string text;
        std::string says;
        bool messageKept;
    } cases[] = {
        {bo + "SG_MUL_VAL_ 101 A Mux 1-1;\n", "t.dbc:4: SG_MUL_VAL_ names message 0x65, which no BO_ defines" + statementLeftOut, true},
        {bo + "SG_MUL_VAL_ 100 A Mux 1-x;\n", "t.dbc:4: expected a range of multiplexor values (like 3-5), not '1-x'" + statementLeftOut, true},
        {bo + "SG_MUL_VAL_ 100 A Mux 1-1\n", "t.dbc:5: expected ',' or ';' after a range of multiplexor values, not 'BO_'" + statementLeftOut, true},
        {bo + "SG_MUL_VAL_ 100 B Mux 1-1;\n", "t.dbc:4: SG_MUL_VAL_ names signal B, which message M lacks" + mLeftOut, false},
        {bo + "SG_MUL_VAL_ 100 A Other 1-1;\n", "t.dbc:4: SG_MUL_VAL_ names multiplexor Other, which message M lacks" + mLeftOut, false},
        {bo + "SG_MUL_VAL_ 100 Mux A 1-1;\n", "t.dbc:4: SG_MUL_VAL_ names A as the multiplexor of Mux, but A is no multiplexor (M or mNM)" + mLeftOut, false},
        {bo + "SG_MUL_VAL_ 100 A Mux 5-3;\n", "t.dbc:4: SG_MUL_VAL_ range 5-3 of signal A is reversed (expected low-high)" + mLeftOut, false},
        {bo + "SG_MUL_VAL_ 100 A Mux 1-1;\nSG_MUL_VAL_ 100 A Mux 2-2;\n",
         "t.dbc:5: SG_MUL_VAL_ gives the values of signal A a second time (line 4)" + mLeftOut, false},
        {bo + " SG_ P : 16|8@1+ (1,0) [0|0] \"\" E\nSG_MUL_VAL_ 100 P Mux 1-1;\n",
         "t.dbc:5: SG_MUL_VAL_ gives values to signal P, which its SG_ line marks neither multiplexed nor a multiplexor (mN, M or mNM)" + mLeftOut, false},
        {two + " SG_ A m1 : 16|8@1+ (1,0) [0|0] \"\" E\n",
         "t.dbc:4: signal A is multiplexed (m1), but message M has several multiplexors (X, Y) and no SG_MUL_VAL_ says which selects it" + mLeftOut, false},
        {"BO_ 100 M: 8 E\n SG_ Y M : 0|8@1+ (1,0) [0|0] \"\" E\n SG_ X m1M : 8|8@1+ (1,0) [0|0] \"\" E\n"
         " SG_ Z m1M : 16|8@1+ (1,0) [0|0] \"\" E\nSG_MUL_VAL_ 100 X Z 1-1;\nSG_MUL_VAL_ 100 Z X 1-1;\n",
         "t.dbc:3: multiplexor X is selected through itself (X, Z, X)" + mLeftOut, false},
        {"BO_ 100 M: 8 E\n SG_ Z m1M : 0|8@1+ (1,0) [0|0] \"\" E\n",
         "t.dbc:2: signal Z is multiplexed (m1M) but message M has no multiplexor (M)" + mLeftOut, false},
        {"BO_ 100 M: 8 E\n SG_ A m3 : 0|8@1+ (1,0) [0|0] \"\" E\n",
         "t.dbc:2: signal A is multiplexed (m3) but message M has no multiplexor (M)" + mLeftOut, false},
    };
    const std::string after = "BO_ 2000 After: 8 E\n SG_ B : 0|8@1+ (1,0) [0|0] \"\" E\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Dbc dbc;
        std::string error;
        // The faults in the table are warnings, not errors: parsing must still succeed.
        ASSERT_TRUE(ParseDbc(c.text + after, "t.dbc", dbc, error)) << error;
        // Compares the whole list, so a second warning, a missing one or a changed word fails the
        // case.
        EXPECT_EQ(dbc.warnings, std::vector<std::string>{c.says});
        EXPECT_EQ(dbc.Message("M") != nullptr, c.messageKept);
        // In the case without ';' the BO_ that ended the statement must also still open this
        // message.
        EXPECT_NE(dbc.Message("After"), nullptr) << "reading goes on";
    }
}

}  // namespace
