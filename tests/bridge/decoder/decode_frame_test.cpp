#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decoder/decode_frame.h"

namespace {

CanFrameEntry Frame(std::int32_t id, std::vector<std::uint8_t> bytes) {
    CanFrameEntry e;
    e.id = id;
    if (!bytes.empty()) std::memcpy(e.data, bytes.data(), bytes.size());
    e.dlc = static_cast<std::uint32_t>(bytes.size());
    return e;
}

// Every field of a set, by name, so that a row can say what must change and
// everything else is checked to stay as it was.
std::map<std::string, float> Fields(const VehicleSignals& s) {
    std::map<std::string, float> out;
    for (const SignalField& f : kSignalFields) out[f.name] = (s.*(f.member)).load();
    return out;
}

// Records what the decoder shows, in order.
struct RecordingTexts : ControlTexts {
    std::vector<std::vector<std::pair<int, std::string>>> calls;
    void SetTexts(const ControlText* texts, std::size_t count) override {
        std::vector<std::pair<int, std::string>> call;
        for (std::size_t i = 0; i < count; ++i) call.emplace_back(texts[i].id, texts[i].text);
        calls.push_back(call);
    }
};

struct DecodeCase {
    const char* name;
    CanFrameEntry frame;
    std::map<std::string, float> expected;  // fields that the frame sets
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, StoresExactlyTheFieldsOfTheFrame) {
    const DecodeCase& c = GetParam();
    VehicleSignals s;
    for (const SignalField& f : kSignalFields) (s.*(f.member)).store(-12345.0f);  // sentinels
    const bool known = DecodeSignals(c.frame, s);
    EXPECT_EQ(known, !c.expected.empty());
    for (const auto& [name, value] : Fields(s)) {
        const auto it = c.expected.find(name);
        if (it == c.expected.end()) EXPECT_EQ(value, -12345.0f) << name << " must not change";
        else EXPECT_EQ(value, it->second) << name;  // bit-exact: double arithmetic, rounded once
    }
    // What DecodeFrame says it did: the reader counts and times by it.
    const bool input = c.expected.count("steering") + c.expected.count("throttle") + c.expected.count("brake") > 0;
    RecordingTexts dialog;
    EXPECT_EQ(DecodeFrame(c.frame, dialog),
              input ? Decoded::drivingInputs : (known ? Decoded::signals : Decoded::nothing));
}

constexpr float F(double v) { return static_cast<float>(v); }

INSTANTIATE_TEST_SUITE_P(
    Decoder, DecodeTable,
    ::testing::Values(
        DecodeCase{"SteeringCentred264", Frame(0x264, {0, 0, 200, 0x1E, 0x78}),
                   {{"steering", 0.0f}, {"palstance", 800.0f}}},
        DecodeCase{"SteeringFullLeft264", Frame(0x264, {0, 0, 0, 0x00, 0x00}), {{"steering", -780.0f}, {"palstance", 0.0f}}},
        DecodeCase{"SteeringMax264", Frame(0x264, {0, 0, 255, 0xFF, 0xFF}),
                   {{"steering", F(65535 * 0.1 - 780)}, {"palstance", 1020.0f}}},
        DecodeCase{"Steering120Positive", Frame(0x120, {0x2C, 0x01, 0xFF, 0xFF}),
                   {{"steering", F(300 * 0.1)}, {"palstance", -1.0f}}},
        DecodeCase{"Steering120Negative", Frame(0x120, {0xD4, 0xFE, 0xFF, 0x7F}),
                   {{"steering", F(-300 * 0.1)}, {"palstance", 32767.0f}}},
        DecodeCase{"Steering120Extremes", Frame(0x120, {0x00, 0x80, 0x00, 0x80}),
                   {{"steering", F(-32768 * 0.1)}, {"palstance", -32768.0f}}},
        DecodeCase{"Throttle", Frame(0x279, {250}), {{"throttle", 98.0f}}},
        DecodeCase{"ThrottleRounding", Frame(0x279, {1}), {{"throttle", F(0.392)}}},
        DecodeCase{"Brake", Frame(0x28C, {0xAA, 150}), {{"brake", 15.0f}}},
        // High bytes keep bits 0, 3 and 6 only (0xFF & 0x249 == 0x49).
        DecodeCase{"Masked268", Frame(0x268, {0, 0xFF, 0x10, 0, 0xB6, 0x01}),
                   {{"signal268a", F((0x49 * 256 + 0x10) * 0.0271267 - 21.593)},
                    {"signal268b", F((0x00 * 256 + 0x01) * 0.0271267 - 21.593)}}},
        DecodeCase{"Masked3B6", Frame(0x3B6, {0x49, 0xFF}), {{"signal3B6", F((0x49 * 256 + 0xFF) * 0.0021326 - 0.13)}}},
        DecodeCase{"Zero3B6IsNegativeOffset", Frame(0x3B6, {0, 0}), {{"signal3B6", F(-0.13)}}},
        DecodeCase{"Masked260", Frame(0x260, {9, 9, 9, 9, 0xFF, 0x20}), {{"signal260", F((0x49 * 256 + 0x20) * 0.05625)}}},
        // 0x605: scaled by 0.1, wrapped by 655.35 above 327.67.
        DecodeCase{"Counter605BelowWrap", Frame(0x605, {0x00, 0x0C, 0x00, 0x00}),
                   {{"signal605a", F(3072 * 0.1)}, {"signal605b", 0.0f}}},
        DecodeCase{"Counter605AtThreshold", Frame(0x605, {0xCC, 0x0C, 0xCD, 0x0C}),
                   {{"signal605a", F(3276 * 0.1)}, {"signal605b", F(static_cast<double>(F(3277 * 0.1)) - 655.35)}}},
        DecodeCase{"Counter605Max", Frame(0x605, {0xFF, 0xFF, 0x00, 0x80}),
                   {{"signal605a", F(static_cast<double>(F(65535 * 0.1)) - 655.35)},
                    {"signal605b", F(static_cast<double>(F(32768 * 0.1)) - 655.35)}}},
        DecodeCase{"Signed601", Frame(0x601, {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x42, 0x0F, 0x00}),
                   {{"signal601a", F(-0.0000001)}, {"signal601b", F(0.1)}}},
        DecodeCase{"Extremes601", Frame(0x601, {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}),
                   {{"signal601a", F(-2147483648.0 * 0.0000001)}, {"signal601b", F(2147483647.0 * 0.0000001)}}},
        DecodeCase{"UnknownNeighbour", Frame(0x265, {1, 2, 3, 4, 5, 6, 7, 8}), {}},
        DecodeCase{"TransmitterFrame", Frame(0x1A3, {0x5A}), {}},
        DecodeCase{"ExtendedLookingId", Frame(0x18FF0264, {1, 2, 3, 4, 5}), {}},
        DecodeCase{"NegativeId", Frame(-1, {}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames that carry none of the bytes a row reads, or are no data frame of
// that identifier at all. Every row leaves the entry's eight bytes holding
// values that would decode, as a reused buffer entry still holds an earlier
// frame's bytes: none of them may be read.
CanFrameEntry Carrying(std::int32_t id, std::uint32_t dlc, std::uint32_t flags = canMSG_STD) {
    CanFrameEntry e = Frame(id, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    e.dlc = dlc;
    e.flags = flags;
    return e;
}

struct IgnoredCase {
    const char* name;
    CanFrameEntry frame;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class IgnoredFrames : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredFrames, ChangeNoFieldAndNoText) {
    const CanFrameEntry& frame = GetParam().frame;
    VehicleSignals s;
    for (const SignalField& f : kSignalFields) (s.*(f.member)).store(-12345.0f);
    EXPECT_FALSE(DecodeSignals(frame, s));
    for (const auto& [name, value] : Fields(s)) EXPECT_EQ(value, -12345.0f) << name << " must not change";

    const auto before = Fields(Signals());
    RecordingTexts dialog;
    EXPECT_EQ(DecodeFrame(frame, dialog), Decoded::nothing);
    EXPECT_TRUE(dialog.calls.empty());
    EXPECT_EQ(Fields(Signals()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, IgnoredFrames,
    ::testing::Values(
        // Not data frames, whatever their length says.
        IgnoredCase{"Remote264", Carrying(0x264, 0, canMSG_RTR)},
        IgnoredCase{"RemoteAskingForEightBytes264", Carrying(0x264, 8, canMSG_RTR)},
        IgnoredCase{"RemoteWithStdFlag279", Carrying(0x279, 8, canMSG_RTR | canMSG_STD)},
        IgnoredCase{"ErrorFrameWithAKnownId", Carrying(0x28C, 8, canMSG_ERROR_FRAME)},
        // 29-bit identifiers are other signals, even when the number matches.
        IgnoredCase{"Extended264", Carrying(0x264, 8, canMSG_EXT)},
        IgnoredCase{"Extended601", Carrying(0x601, 8, canMSG_EXT)},
        // CAN FD frames are none of the vehicle's, whatever their identifier
        // and length (the entry holds the first 8 of up to 64 bytes).
        IgnoredCase{"FdThrottle279", Carrying(0x279, 8, canMSG_STD | canFDMSG_FDF)},
        IgnoredCase{"FdLongSteering264", Carrying(0x264, 64, canFDMSG_FDF | canFDMSG_BRS)},
        IgnoredCase{"FdBrake28C", Carrying(0x28C, 2, canFDMSG_FDF)},
        IgnoredCase{"FdSigned601", Carrying(0x601, 12, canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI)},
        // Data frames without the highest byte that a row reads.
        IgnoredCase{"OneByte264", Carrying(0x264, 1)},
        IgnoredCase{"LastByteMissing264", Carrying(0x264, 4)},
        IgnoredCase{"LastByteMissing120", Carrying(0x120, 3)},
        IgnoredCase{"Empty279", Carrying(0x279, 0)},
        IgnoredCase{"LastByteMissing28C", Carrying(0x28C, 1)},
        IgnoredCase{"SecondValueCut268", Carrying(0x268, 5)},
        IgnoredCase{"LastByteMissing3B6", Carrying(0x3B6, 1)},
        IgnoredCase{"LastByteMissing260", Carrying(0x260, 5)},
        IgnoredCase{"LastByteMissing605", Carrying(0x605, 3)},
        IgnoredCase{"SecondValueCut601", Carrying(0x601, 7)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decoder, FlagsOfAnOrdinaryDataFrameAndSurplusBytesDoNotMatter) {
    VehicleSignals s;
    // A frame longer than its row needs, marked standard, after an overrun.
    EXPECT_TRUE(DecodeSignals(Carrying(0x279, 8, canMSG_STD | canMSGERR_HW_OVERRUN), s));
    EXPECT_EQ(s.throttle.load(), F(0x11 * 0.392));
    // Exactly as long as needed, no flags at all.
    EXPECT_TRUE(DecodeSignals(Carrying(0x264, 5, 0), s));
    EXPECT_EQ(s.steering.load(), F(0x4455 * 0.1 - 780));
}

// One buffer entry reused for frame after frame, as the reader does: a remote
// frame after a longer frame must not decode what that frame left behind.
TEST(Decoder, RemoteFrameDoesNotReadTheBytesAnEarlierFrameLeft) {
    CanFrameEntry e = Frame(0x264, {0x00, 0x00, 0x00, 0x13, 0x88, 0x00, 0x00, 0x00});
    RecordingTexts dialog;
    DecodeFrame(e, dialog);
    ASSERT_EQ(Signals().steering.load(), -280.0f);

    e = Frame(0x601, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    DecodeFrame(e, dialog);
    e.id = 0x264;  // then "264#R": no data, the bytes stay as they were
    e.dlc = 0;
    e.flags = canMSG_RTR;
    const std::size_t shown = dialog.calls.size();
    DecodeFrame(e, dialog);
    EXPECT_EQ(Signals().steering.load(), -280.0f);
    EXPECT_EQ(dialog.calls.size(), shown) << "no text either";
}

TEST(Decoder, LastSteeringFrameWins) {
    VehicleSignals s;
    DecodeSignals(Frame(0x264, {0, 0, 200, 0x00, 0x00}), s);
    DecodeSignals(Frame(0x120, {0x2C, 0x01, 0x05, 0x00}), s);
    EXPECT_EQ(s.steering.load(), F(300 * 0.1));
    EXPECT_EQ(s.palstance.load(), 5.0f);
}

struct TextCase {
    const char* name;
    CanFrameEntry frame;
    std::vector<std::pair<int, std::string>> texts;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTable, ShowsEachValueWithItsDigitsInTableOrder) {
    RecordingTexts dialog;
    DecodeFrame(GetParam().frame, dialog);
    if (GetParam().texts.empty()) {
        EXPECT_TRUE(dialog.calls.empty());
        return;
    }
    ASSERT_EQ(dialog.calls.size(), 1u) << "both texts of a frame in one hand-over";
    EXPECT_EQ(dialog.calls[0], GetParam().texts);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, TextTable,
    ::testing::Values(
        TextCase{"Steering264", Frame(0x264, {0, 0, 200, 0x1E, 0x78}), {{1003, "0"}, {1004, "800"}}},
        TextCase{"SteeringFiveDigits", Frame(0x264, {0, 0, 1, 0x10, 0x01}), {{1003, "-370.3"}, {1004, "4"}}},
        TextCase{"Steering120", Frame(0x120, {0xD4, 0xFE, 0xFF, 0xFF}), {{1003, "-30"}, {1004, "-1"}}},
        TextCase{"ThrottleFiveDigits", Frame(0x279, {1}), {{1008, "0.392"}}},
        TextCase{"ThrottleRoundedToFive", Frame(0x279, {3}), {{1008, "1.176"}}},
        TextCase{"BrakeTenDigits", Frame(0x28C, {0, 1}), {{1009, "0.1000000015"}}},
        TextCase{"Signals268", Frame(0x268, {0, 0, 0, 0, 0, 0}), {{1010, "-21.59300041"}, {1011, "-21.59300041"}}},
        TextCase{"Signal601TwelveDigits", Frame(0x601, {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x42, 0x0F, 0x00}),
                 {{1016, "-1.00000001169e-007"}, {1017, "0.10000000149"}}},
        TextCase{"Unknown", Frame(0x265, {1}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decoder, DecodeFrameUpdatesTheProcessWideSignals) {
    RecordingTexts dialog;
    DecodeFrame(Frame(0x28C, {0, 150}), dialog);
    EXPECT_EQ(Signals().brake.load(), 15.0f);
}

}  // namespace
