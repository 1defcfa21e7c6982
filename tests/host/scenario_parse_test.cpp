// The scenario language: what parses, and the message for what does not.
#include <gtest/gtest.h>

#include <cmath>

#include "scenario.h"

namespace {

// Feeds small scripts to ParseScenario as one string, together with a map of names for ${} and, in
// one test, a step rate, then inspects the ScenarioScript that comes back. Accepted text is judged
// by its commands, their line numbers and their arguments as text or number; refused text by
// errorLine and the exact error. The texts for durations are shared constants, so a change of
// wording or of the longest wait has to be made there and in the rows that spell the message out.
TEST(ScenarioParse, WordsQuotesCommentsAndDefines) {
    const ScenarioScript s = ParseScenario(
        "# a drive\n"
        "\n"
        "load ${P}/libSarnobel.so   # the plug-in\n"
        "expect-caption item \"Stop \\\"control\\\" # not a comment\"\r\n"
        "inputs A 0.5 -1e-3 nan +inf\n"
        "spawn B",  // no final line break
        {{"P", "/opt/plugins"}});
    ASSERT_TRUE(s.ok()) << s.errorLine << ": " << s.error;
    // Fatal, like the check above it, because the lines below index into commands and their
    // arguments.
    ASSERT_EQ(s.commands.size(), 4u);
    EXPECT_EQ(s.commands[0].line, 3);
    EXPECT_EQ(s.commands[0].op, ScenarioOp::Load);
    EXPECT_EQ(s.commands[0].args[0].text, "/opt/plugins/libSarnobel.so");
    // The quoted argument keeps its blanks and its #, loses the backslashes before the inner
    // quotes, and the \r of the line's CRLF ending does not stick to it.
    EXPECT_EQ(s.commands[1].args[1].text, "Stop \"control\" # not a comment");
    // args[0] is the car, so the third argument is the brake. The comparison is exact: a value
    // rounded to float on the way would not equal the double -1e-3.
    EXPECT_EQ(s.commands[2].args[2].number, -1e-3);
    EXPECT_TRUE(std::isnan(s.commands[2].args[3].number));
    EXPECT_EQ(s.commands[2].args[4].number, INFINITY);
    // The last line counts although no line break ends it.
    EXPECT_EQ(s.commands[3].line, 6);
}

// A line may be kMaxScenarioLine characters long, as written and with its
// ${} replaced; one more is refused.
TEST(ScenarioParse, ALineMayReachItsBoundAndNoFurther) {
    const std::string echo = "echo ";
    // The command and its blank count towards the bound: at 65536, the argument may hold 65531
    // characters.
    const std::string longest(kMaxScenarioLine - echo.size(), 'x');
    // Rounds down when the length is odd. The value of V takes the remainder,
    // longest.substr(half.size()), so both parts add up exactly: 32765 + 32766 = 65531.
    const std::string half(longest.size() / 2, 'x');
    const struct {
        std::string text, value;
        bool ok;
    } cases[] = {
        {echo + longest, "", true},
        {echo + longest + "x", "", false},
        {echo + "${V}" + half, longest.substr(half.size()), true},
        {echo + "${V}" + half, longest.substr(half.size()) + "x", false},
    };
    for (const auto& c : cases) {
        const ScenarioScript s = ParseScenario("echo go\n" + c.text + "\n", {{"V", c.value}});
        EXPECT_EQ(s.ok(), c.ok) << s.error;
        // at() throws when the command is absent, which fails the test; the check of ok() before
        // it does not stop the loop.
        if (c.ok) EXPECT_EQ(s.commands.at(1).args.at(0).text.size(), longest.size());
        else EXPECT_EQ(s.errorLine, 2);
    }
}

// What a duration must be, at the default 100 steps per second.
const std::string kMillis = "a whole number of milliseconds from 0 to 1000000000 (1000000 s, the longest a wait may take)";
// The bound is the longest wait times the rate: 1000000 s * 100 = 100000000 steps.
const std::string kSteps =
    "a whole number of steps from 0 to 100000000 (1000000 s at 100 steps per second, the longest a wait may take)";
// Unlike the other two this does not ask for a whole number, so 1000000.001 is refused for its
// size alone.
const std::string kSeconds = "a number of seconds from 0 to 1000000 (the longest a wait may take)";

// Up to the longest wait every duration is taken; the steps' bound follows
// the rate.
TEST(ScenarioParse, DurationsReachTheLongestWaitAndNoFurther) {
    const struct {
        const char* text;
        // Scales the bound for step only: 2.5 steps per second allow 2500000, and 10000 allow
        // 10000000000, which no 32-bit integer holds.
        double rateHz;
        const char* error;  // "" when it parses
    } cases[] = {
        {"wait 1000000000\nwait-file x 1000000000\nrun-until 1000000\nstep 100000000\n", 100, ""},
        {"step 10000000000\n", 10000, ""},
        {"step 10000000001\n", 10000,
         "'step': argument 1 is '10000000001', expected a whole number of steps from 0 to 10000000000 (1000000 s at "
         "10000 steps per second, the longest a wait may take): step N"},
        {"step 2500000\n", 2.5, ""},
        {"step 2500001\n", 2.5,
         "'step': argument 1 is '2500001', expected a whole number of steps from 0 to 2500000 (1000000 s at 2.5 steps "
         "per second, the longest a wait may take): step N"},
    };
    for (const auto& c : cases) {
        const ScenarioScript s = ParseScenario(c.text, {}, c.rateHz);
        EXPECT_EQ(s.error, c.error) << c.text << " at " << c.rateHz;
        // An empty expected message stands for success, so ok() and error have to agree in each
        // row.
        EXPECT_EQ(s.ok(), *c.error == '\0') << c.text;
    }
}

struct BadCase {
    const char* name;
    // Parsed with P defined as x and at the default rate, the one that kSteps names.
    const char* text;
    int line;
    // A std::string rather than a pointer, since many rows join theirs from kMillis, kSteps or
    // kSeconds and the joined temporary would not outlive the row's construction.
    std::string message;
};

// Test names show the row name, not the bytes of the row.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ScenarioParseError : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScenarioParseError, NamesTheLineAndTheFault) {
    // P is defined so that the row "load ${P" can fail only for its missing brace, not for an
    // unknown name.
    const ScenarioScript s = ParseScenario(GetParam().text, {{"P", "x"}});
    EXPECT_EQ(s.errorLine, GetParam().line);
    EXPECT_EQ(s.error, GetParam().message);
    EXPECT_TRUE(s.commands.empty());
}

// Each row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits. Arguments in the messages are numbered from 1 without the command: in "spawn A 1 two"
// the word two is argument 3.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScenarioParseError,
    ::testing::Values(
        BadCase{"UnknownCommand", "spawn A\n\nclik item\n", 3, "unknown command 'clik'"},
        BadCase{"TooFewArguments", "inputs A 1 2\n", 1,
                "'inputs' takes 4 to 5 argument(s), not 3: inputs CAR THROTTLE BRAKE STEERING [FOURTH]"},
        BadCase{"TooManyArguments", "menu now\n", 1, "'menu' takes 0 argument(s), not 1: menu"},
        BadCase{"NotANumber", "spawn A 1 two\n", 1,
                "'spawn': argument 3 is 'two', expected a finite number: spawn CAR [X Y HEADING SPEED]"},
        BadCase{"TwoSigns", "spawn A +-5\n", 1,
                "'spawn': argument 2 is '+-5', expected a finite number: spawn CAR [X Y HEADING SPEED]"},
        BadCase{"NegativeWait", "wait -5\n", 1,
                "'wait': argument 1 is '-5', expected " + kMillis + ": wait MS"},
        BadCase{"FractionalStep", "step 1.5\n", 1, "'step': argument 1 is '1.5', expected " + kSteps + ": step N"},
        // Every duration has one bound, the longest wait, and one message
        // for anything past it, also for numbers no integer holds.
        BadCase{"WaitPastTheLongestWait", "wait 1000000001\n", 1,
                "'wait': argument 1 is '1000000001', expected " + kMillis + ": wait MS"},
        BadCase{"WaitPastAnyInteger", "wait 18446744073709551615\n", 1,
                "'wait': argument 1 is '18446744073709551615', expected " + kMillis + ": wait MS"},
        BadCase{"WaitPastAnyNumber", "wait 1e400\n", 1, "'wait': argument 1 is '1e400', expected " + kMillis + ": wait MS"},
        BadCase{"WaitFilePastTheLongestWait", "wait-file ready 1000000001\n", 1,
                "'wait-file': argument 2 is '1000000001', expected " + kMillis + ": wait-file PATH MS"},
        BadCase{"StepPastTheLongestWait", "step 100000001\n", 1,
                "'step': argument 1 is '100000001', expected " + kSteps + ": step N"},
        BadCase{"StepPastAnyInteger", "step 18446744073709551615\n", 1,
                "'step': argument 1 is '18446744073709551615', expected " + kSteps + ": step N"},
        BadCase{"RunUntilPastTheLongestWait", "run-until 1000000.001\n", 1,
                "'run-until': argument 1 is '1000000.001', expected " + kSeconds + ": run-until SECONDS"},
        BadCase{"ByteOutOfRange", "report A 256\n", 1,
                "'report': argument 2 is '256', expected a whole number from 0 to 255: report NAME [BYTE]"},
        BadCase{"NotABool", "event 193 yes\n", 1,
                "'event': argument 2 is 'yes', expected true or false: event CODE BOOL"},
        BadCase{"UnclosedQuote", "echo \"hello\n", 1, "a quoted text is not closed"},
        BadCase{"TextAfterQuote", "echo \"a\"b\n", 1, "a blank must follow a closing quote"},
        BadCase{"BadEscape", "echo \"a\\tb\"\n", 1, "only \\\" and \\\\ may follow a backslash"},
        BadCase{"UndefinedName", "load ${SARNOBEL}\n", 1, "${SARNOBEL} is not defined (use -D SARNOBEL=VALUE)"},
        BadCase{"UnclosedName", "load ${P\n", 1, "'${' without '}'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
