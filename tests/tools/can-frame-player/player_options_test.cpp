/*
 * Hands argument lists to ParsePlayerOptions and checks whether each is accepted and, if it is
 * refused, that the message names the reason. The rows of one table drive a single parameterized
 * test, so a new rule of the command line usually needs only a row. That table looks at acceptance
 * and message alone; the values an accepted line is parsed into are checked by the separate test
 * at the end, on one play command.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player_options.h"

namespace {

// args begins at the command word; the program's own name is not in it. Rows that expect
// acceptance leave error empty, and the test then does not look at it.
struct CommandLine {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    const char* error;  // part of the message when !ok
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandLine. A failing row is then shown by its name instead of a dump of its bytes.
void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }

class PlayerCommandLine : public ::testing::TestWithParam<CommandLine> {};

TEST_P(PlayerCommandLine, IsAcceptedOrRefusedWithAReason) {
    const ParsedPlayerOptions r = ParsePlayerOptions(GetParam().args);
    // The parser's message is printed too, so a line refused against expectation tells why.
    EXPECT_EQ(r.ok, GetParam().ok) << r.error;
    if (!GetParam().ok) {
        // A fragment is searched for, not the whole text, so the wording around it can change
        // without breaking the row.
        EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
    }
}

// Names become part of the test names, so they must be unique and hold only letters, digits or
// underscores. Limits are tried from both sides: a bit rate of 1000000 passes, also covering the
// --option=value form, and 1000001 is refused. "-1" after --seconds must be taken as its value:
// the row expects "positive number", not "needs a value".
INSTANTIATE_TEST_SUITE_P(
    Args, PlayerCommandLine,
    ::testing::Values(
        CommandLine{"Play", {"play", "a.log"}, true, ""},
        CommandLine{"PlayEverything", {"play", "a.log", "--device", "socketcan:can0", "--fast", "--loop", "--strict",
                                       "--seconds", "1.5"}, true, ""},
        CommandLine{"SynthToLog", {"synth", "--out", "a.log", "--seconds", "30"}, true, ""},
        CommandLine{"SynthOnBusLooping", {"synth", "--device", "virtualcan:can0", "--loop"}, true, ""},
        CommandLine{"Capture", {"capture", "--out", "a.log", "--count", "10"}, true, ""},
        CommandLine{"Help", {"help"}, true, ""},
        CommandLine{"Nothing", {}, false, "no command"},
        CommandLine{"UnknownCommand", {"replay", "a.log"}, false, "unknown command"},
        CommandLine{"PlayWithoutLog", {"play"}, false, "exactly one LOG"},
        CommandLine{"PlayTwoLogs", {"play", "a", "b"}, false, "exactly one LOG"},
        CommandLine{"OptionOfAnotherCommand", {"capture", "--out", "a", "--fast"}, false, "not an option of capture"},
        CommandLine{"UnknownOption", {"play", "a", "--speed", "2"}, false, "not an option"},
        CommandLine{"MissingValue", {"play", "a", "--seconds"}, false, "needs a value"},
        CommandLine{"NegativeSeconds", {"play", "a", "--seconds", "-1"}, false, "positive number"},
        CommandLine{"SecondsNotANumber", {"play", "a", "--seconds", "10s"}, false, "positive number"},
        CommandLine{"ZeroCount", {"capture", "--out", "a", "--count", "0"}, false, "positive whole"},
        CommandLine{"SynthNeitherOutNorDevice", {"synth"}, false, "either --out LOG or --device D"},
        CommandLine{"SynthBoth", {"synth", "--out", "a", "--device", "x:y"}, false, "either --out"},
        CommandLine{"SynthEndlessLog", {"synth", "--out", "a", "--loop"}, false, "endless"},
        CommandLine{"CaptureWithoutOut", {"capture", "--device", "x:y"}, false, "--out LOG"},
        CommandLine{"CaptureWithRatesListeningOnly", {"capture", "--out", "a", "--bitrate", "250000", "--data-bitrate",
                                                      "2000000", "--listen-only"}, true, ""},
        CommandLine{"PlayAtABitRate", {"play", "a", "--bitrate=1000000"}, true, ""},
        CommandLine{"BitRateAboveOneMegabit", {"play", "a", "--bitrate", "1000001"}, false, "1 to 1000000"},
        CommandLine{"BitRateZero", {"play", "a", "--bitrate", "0"}, false, "1 to 1000000"},
        CommandLine{"BitRateWithUnit", {"play", "a", "--bitrate", "500k"}, false, "not '500k'"},
        CommandLine{"BitRateNegative", {"play", "a", "--bitrate", "-500000"}, false, "1 to 1000000"},
        CommandLine{"DataBitRateTooHigh", {"play", "a", "--data-bitrate", "16000001"}, false, "1 to 16000000"},
        CommandLine{"ListenOnlyPlay", {"play", "a", "--listen-only"}, false, "not an option of play"},
        CommandLine{"SynthLogAtABitRate", {"synth", "--out", "a", "--bitrate", "500000"}, false, "for a --device"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerCommandLine, FillsTheOptions) {
    const ParsedPlayerOptions r = ParsePlayerOptions(
        {"play", "drive.log", "--device", "virtualcan:tcp://127.0.0.1:40001/can0", "--fast", "--seconds", "2.5"});
    // Stops at a refusal, so its reason is shown rather than a series of mismatched fields.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.command, PlayerCommand::kPlay);
    EXPECT_EQ(r.options.log, "drive.log");
    // The device has colons and slashes of its own and must come through whole.
    EXPECT_EQ(r.options.device, "virtualcan:tcp://127.0.0.1:40001/can0");
    EXPECT_TRUE(r.options.fast);
    // Not on the command line, so it must stay off although its neighbour --fast is on.
    EXPECT_FALSE(r.options.loop);
    EXPECT_DOUBLE_EQ(*r.options.seconds, 2.5);
}

}  // namespace
