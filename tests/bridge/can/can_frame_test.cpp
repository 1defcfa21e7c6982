// What may go on a bus (CheckOutgoing) and CAN FD's lengths: the rules
// every backend's Write and every log reader share.
#include <gtest/gtest.h>

#include "can/can_frame.h"

namespace {

// Runs the frame rules on plain values, with no device or queue behind them. A table of frames
// goes through CheckOutgoing, then the FD length codes are converted in both directions, and last
// a 64-byte frame is reduced to an entry with room for 8. The tests share no state, and each table
// row builds its own frame.
TEST(CheckOutgoing, ClassicAndFdFramesHaveTheirOwnLengthsAndFlags) {
    struct Case {
        const char* what;
        std::uint32_t id;
        std::uint32_t dlc;
        std::uint32_t flags;
        canStatus status;
    };
    // canFDMSG_FDF decides which rules hold. Without it the limit is 8 bytes and the BRS and ESI
    // flags are refused; with it the length must be one of the FD lengths, so 9 fails either way.
    // The id limit follows canMSG_EXT instead: 0x800 is refused without it, 0x1FFFFFFF passes with
    // it.
    const Case cases[] = {
        {"classic, 8 bytes", 0x7FF, 8, canMSG_STD, canOK},
        {"classic, 9 bytes", 0x100, 9, canMSG_STD, canERR_PARAM},
        {"classic remote", 0x100, 8, canMSG_RTR, canOK},
        {"classic with bit-rate switch", 0x100, 8, canFDMSG_BRS, canERR_PARAM},
        {"classic with error state indicator", 0x100, 8, canFDMSG_ESI, canERR_PARAM},
        {"FD, 64 bytes, switched", 0x100, 64, canFDMSG_FDF | canFDMSG_BRS, canOK},
        {"FD, 12 bytes, passive sender", 0x100, 12, canFDMSG_FDF | canFDMSG_ESI, canOK},
        {"FD, 0 bytes", 0x100, 0, canFDMSG_FDF, canOK},
        {"FD, 8 bytes", 0x100, 8, canFDMSG_FDF, canOK},
        {"FD, 9 bytes is no FD length", 0x100, 9, canFDMSG_FDF, canERR_PARAM},
        {"FD, 33 bytes is no FD length", 0x100, 33, canFDMSG_FDF, canERR_PARAM},
        {"FD, 65 bytes", 0x100, 65, canFDMSG_FDF, canERR_PARAM},
        {"FD has no remote frames", 0x100, 8, canFDMSG_FDF | canMSG_RTR, canERR_PARAM},
        {"FD, extended", 0x1FFFFFFF, 48, canFDMSG_FDF | canMSG_EXT, canOK},
        {"FD, standard id out of range", 0x800, 48, canFDMSG_FDF, canERR_PARAM},
        {"error frame", ErrorFrameId(0x40), 8, canMSG_ERROR_FRAME, canERR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        CanFrame f;
        f.id = c.id;
        f.dlc = c.dlc;
        f.flags = c.flags;
        EXPECT_EQ(CheckOutgoing(f), c.status) << c.what;
    }
}

TEST(FdLengths, EveryCodeStandsForOneLengthAndAnyLengthRoundsUpToACode) {
    // The index is the code: codes 0 to 8 equal their length, code 9 stands for 12 bytes and code
    // 15 for 64.
    const std::uint32_t valid[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    for (std::uint8_t code = 0; code < 16; ++code) {
        EXPECT_EQ(FdLengthOfCode(code), valid[code]) << int(code);
        EXPECT_EQ(FdLengthCode(valid[code]), code) << int(code);
        EXPECT_TRUE(FdLengthValid(valid[code]));
    }
    // A length between two of them takes the next code up: the frame is
    // padded, never cut.
    EXPECT_EQ(FdLengthCode(9), 9);
    // 33 is just past the 32 bytes of code 13, so it takes code 14, which is 48 bytes.
    EXPECT_EQ(FdLengthCode(33), 14);
    EXPECT_EQ(FdLengthCode(63), 15);
    EXPECT_FALSE(FdLengthValid(9));
    EXPECT_FALSE(FdLengthValid(65));
}

TEST(ToCanFrameEntry, AnFdFrameGivesItsFirstEightBytesItsLengthAndItsFlags) {
    CanFrame f;
    f.id = 0x123;
    f.flags = canFDMSG_FDF | canFDMSG_BRS;
    f.dlc = 64;
    // Each byte holds its index plus one, so a shifted or skipped byte would show.
    for (std::uint32_t i = 0; i < kFdMaxData; ++i) f.data[i] = static_cast<std::uint8_t>(i + 1);
    const CanFrameEntry e = ToCanFrameEntry(f, 7);
    // The length stays 64 although the entry holds 8 bytes: whoever copies from an entry must
    // limit the count to 8 and not trust dlc.
    EXPECT_EQ(e.dlc, 64u);
    EXPECT_EQ(e.flags, canFDMSG_FDF | canFDMSG_BRS);
    for (std::uint32_t i = 0; i < kClassicMaxData; ++i) EXPECT_EQ(e.data[i], i + 1);
    EXPECT_EQ(e.time, 7u);
}

}  // namespace
