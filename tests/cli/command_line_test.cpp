// The tools' shared command-line reader, in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

// The second field is the key the handler receives. Options without a short letter use numbers
// from 256 up, beyond any character, so they cannot clash with one. 'n' and 'q' arrive as 110 and
// 113, the numbers in the expected lists below.
constexpr CommandOption kOptions[] = {
    {"seconds", 256, true},
    {"fast", 257, false},
    {"lines", 'n', true},
    {"quiet", 'q', false},
};

struct Read {
    ParsedCommandLine parsed;
    std::vector<std::string> taken;  // "key=value" in the order the handler saw them
};

Read Parse(const std::vector<std::string>& args, const std::string& where = {}) {
    Read r;
    r.parsed = ParseCommandLine(args, kOptions, [&r](int key, const std::string& value) {
        r.taken.push_back(std::to_string(key) + "=" + value);
        // The handler accepts with an empty text and refuses with a reason, which becomes the
        // error of the whole reading. The value is noted first, so `taken` includes a refused one.
        return value == "bad" ? std::string("refused by the program") : std::string();
    }, where);
    return r;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    CommandLineOutcome outcome;
    std::vector<std::string> taken;     // kRun
    std::vector<std::string> operands;  // kRun
    const char* error;                  // kError: the whole message
};

// Lets GoogleTest print the case's name on failure instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLineReading : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineReading, GivesTheOptionsTheOperandsOrOneReason) {
    const Case& c = GetParam();
    // The last argument ends up in the messages for unknown options: "'-x' is not an option of
    // play".
    const Read r = Parse(c.args, "of play");
    ASSERT_EQ(r.parsed.outcome, c.outcome) << r.parsed.error;
    // Options and operands are compared for a successful run alone. With an error such as -qx the
    // handler may already have seen q, so a caller must not count on nothing having been handled.
    if (c.outcome == CommandLineOutcome::kRun) {
        EXPECT_EQ(r.taken, c.taken);
        EXPECT_EQ(r.parsed.operands, c.operands);
    }
    if (c.outcome == CommandLineOutcome::kError) {
        EXPECT_EQ(r.parsed.error, c.error);
    }
}

using O = CommandLineOutcome;
// In "-qn5" q takes no value, so reading goes on to n, which takes the rest of the word: "113="
// and then "110=5". "--sec" is accepted as the start of just one name, and errors then give that
// name in full. "--help" ends the reading, so the unknown option after it is not reported.
INSTANTIATE_TEST_SUITE_P(
    Args, CommandLineReading,
    ::testing::Values(
        Case{"ValueAsNextWord", {"--seconds", "5", "a.log"}, O::kRun, {"256=5"}, {"a.log"}, ""},
        Case{"ValueAfterEquals", {"--seconds=5", "--lines=7"}, O::kRun, {"256=5", "110=7"}, {}, ""},
        Case{"EmptyValueAfterEquals", {"--seconds="}, O::kRun, {"256="}, {}, ""},
        Case{"ValueThatLooksLikeAnOption", {"--seconds", "-1"}, O::kRun, {"256=-1"}, {}, ""},
        Case{"ShortLettersAloneJoinedAndBundled", {"-n", "3", "-n4", "-qn5"}, O::kRun,
             {"110=3", "110=4", "113=", "110=5"}, {}, ""},
        Case{"OperandsBeforeAndBetweenOptions", {"a", "--fast", "b", "--seconds", "1", "c"}, O::kRun,
             {"257=", "256=1"}, {"a", "b", "c"}, ""},
        Case{"DoubleDashEndsOptions", {"--fast", "--", "--seconds", "-q"}, O::kRun, {"257="}, {"--seconds", "-q"}, ""},
        Case{"LoneDashIsAnOperand", {"-"}, O::kRun, {}, {"-"}, ""},
        Case{"LongNameCutShort", {"--sec=2"}, O::kRun, {"256=2"}, {}, ""},
        Case{"Help", {"a", "--help", "--bogus"}, O::kHelp, {}, {}, ""},
        Case{"ShortHelp", {"-h"}, O::kHelp, {}, {}, ""},
        Case{"Version", {"--version"}, O::kVersion, {}, {}, ""},
        Case{"UnknownLong", {"--speed", "2"}, O::kError, {}, {}, "'--speed' is not an option of play"},
        Case{"UnknownLongWithValue", {"--speed=2"}, O::kError, {}, {}, "'--speed' is not an option of play"},
        Case{"UnknownShort", {"-x"}, O::kError, {}, {}, "'-x' is not an option of play"},
        Case{"UnknownShortInABundle", {"-qx"}, O::kError, {}, {}, "'-x' is not an option of play"},
        Case{"MissingLongValue", {"a.log", "--seconds"}, O::kError, {}, {}, "--seconds needs a value"},
        Case{"MissingCutShortValue", {"--sec"}, O::kError, {}, {}, "--seconds needs a value"},
        Case{"MissingShortValue", {"-n"}, O::kError, {}, {}, "-n needs a value"},
        Case{"ValueForAFlag", {"--fast=yes"}, O::kError, {}, {}, "--fast takes no value"},
        Case{"ValueForHelp", {"--help=me"}, O::kError, {}, {}, "--help takes no value"},
        Case{"ProgramRefusesTheValue", {"--seconds=bad", "--fast"}, O::kError, {}, {}, "refused by the program"}),
    [](const auto& info) { return std::string(info.param.name); });

// getopt_long keeps its place in globals: a second reading (the next
// command of a program, the next test) starts from the first word again.
TEST(CommandLineReading, EachReadingStartsAfresh) {
    ASSERT_EQ(Parse({"-q"}).parsed.outcome, CommandLineOutcome::kRun);
    // n is the last letter and has no value, so the reading ends in the middle of a word.
    ASSERT_EQ(Parse({"-qn"}).parsed.outcome, CommandLineOutcome::kError);  // stops inside a bundle
    // Begins with a long option and an operand: a place kept from the bundle before would skip or
    // misread the first words.
    const Read again = Parse({"--fast", "x", "-n", "2"});
    ASSERT_EQ(again.parsed.outcome, CommandLineOutcome::kRun) << again.parsed.error;
    EXPECT_EQ(again.taken, (std::vector<std::string>{"257=", "110=2"}));
    EXPECT_EQ(again.parsed.operands, std::vector<std::string>{"x"});
}

}  // namespace
