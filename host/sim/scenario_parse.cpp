// Reads the scenario language described in scenario.h.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "scenario.h"
#include "simulator.h"

namespace {

// Real: a finite number (the car's pose and speed); Input: what a float
// holds, or nan, inf, -inf (a driving input, as a plug-in may leave one).
// Seconds, Millis and Steps are durations, none longer than the longest wait
// (kMaxSimulatedSeconds): steps at the scenario's rate.
enum class Kind { Word, Real, Input, Count, Int, Byte, Bool, Seconds, Millis, Steps };

// One row of the command table. The kinds stand in argument order, and the first `required` of
// them must be given while the rest may be left out, so kinds.size() is also the most a command
// takes. The row for spawn has five kinds and requires one, so it accepts from 1 to 5 arguments.
struct CommandForm {
    const char* name;
    ScenarioOp op;
    std::vector<Kind> kinds;
    std::size_t required;
    const char* usage;
};

// The table is built on the first call and lives until the program ends, so ParseScenario may keep
// a pointer to a row. Names must stay distinct: the lookup there does not stop at a match, and a
// later row would win.
const std::vector<CommandForm>& Commands() {
    using K = Kind;
    static const std::vector<CommandForm> table = {
        {"load", ScenarioOp::Load, {K::Word}, 1, "load PATH"},
        {"unload", ScenarioOp::Unload, {K::Word}, 1, "unload PATH"},
        {"register", ScenarioOp::Register, {K::Word}, 1, "register PATH"},
        {"spawn", ScenarioOp::Spawn, {K::Word, K::Real, K::Real, K::Real, K::Real}, 1,
         "spawn CAR [X Y HEADING SPEED]"},
        {"destroy", ScenarioOp::Destroy, {K::Word}, 1, "destroy CAR"},
        {"thing", ScenarioOp::Thing, {K::Word}, 1, "thing NAME"},
        {"inputs", ScenarioOp::Inputs, {K::Word, K::Input, K::Input, K::Input, K::Input}, 4,
         "inputs CAR THROTTLE BRAKE STEERING [FOURTH]"},
        {"report", ScenarioOp::Report, {K::Word, K::Byte}, 1, "report NAME [BYTE]"},
        {"event", ScenarioOp::Event, {K::Byte, K::Bool}, 2, "event CODE BOOL"},
        {"click", ScenarioOp::Click, {K::Word}, 1, "click ITEM"},
        {"wait", ScenarioOp::Wait, {K::Millis}, 1, "wait MS"},
        {"step", ScenarioOp::Step, {K::Steps}, 1, "step N"},
        {"run-until", ScenarioOp::RunUntil, {K::Seconds}, 1, "run-until SECONDS"},
        {"wait-file", ScenarioOp::WaitFile, {K::Word, K::Millis}, 2, "wait-file PATH MS"},
        {"touch", ScenarioOp::Touch, {K::Word}, 1, "touch PATH"},
        {"menu", ScenarioOp::Menu, {}, 0, "menu"},
        {"echo", ScenarioOp::Echo, {K::Word}, 1, "echo TEXT"},
        {"expect-caption", ScenarioOp::ExpectCaption, {K::Word, K::Word}, 2, "expect-caption ITEM TEXT"},
        {"expect-enabled", ScenarioOp::ExpectEnabled, {K::Word, K::Bool}, 2, "expect-enabled ITEM BOOL"},
        {"expect-index", ScenarioOp::ExpectIndex, {K::Word, K::Int}, 2, "expect-index ITEM N"},
        {"expect-items", ScenarioOp::ExpectItems, {K::Count}, 1, "expect-items N"},
        {"expect-inputs", ScenarioOp::ExpectInputs, {K::Word, K::Input, K::Input, K::Input, K::Input}, 4,
         "expect-inputs CAR THROTTLE BRAKE STEERING [FOURTH]"},
        {"expect-handler", ScenarioOp::ExpectHandler, {K::Word, K::Bool}, 2, "expect-handler CAR BOOL"},
    };
    return table;
}

// What an argument of the kind must be: for a duration, its whole range,
// which is also the message for one past it (however far past).
std::string Expected(Kind kind, double rateHz) {
    // Used only by the three duration kinds. Their text is copied into the returned std::string,
    // so the array may end with the call.
    char text[200];
    switch (kind) {
    case Kind::Word: return "a word";
    case Kind::Real: return "a finite number";
    case Kind::Input: return "a number a float holds (or nan, inf, -inf)";
    case Kind::Count: return "a whole number, 0 or more";
    case Kind::Int: return "a whole number";
    case Kind::Byte: return "a whole number from 0 to 255";
    case Kind::Bool: return "true or false";
    case Kind::Seconds:
        std::snprintf(text, sizeof text, "a number of seconds from 0 to %.0f (the longest a wait may take)",
                      kMaxSimulatedSeconds);
        return text;
    case Kind::Millis:
        std::snprintf(text, sizeof text,
                      "a whole number of milliseconds from 0 to %.0f (%.0f s, the longest a wait may take)",
                      kMaxSimulatedSeconds * 1000, kMaxSimulatedSeconds);
        return text;
    // The bound moves with the rate, which is why rateHz is handed down from ParseScenario: 1e6 s
    // at 100 steps per second are 100000000 steps.
    case Kind::Steps:
        std::snprintf(text, sizeof text,
                      "a whole number of steps from 0 to %.0f (%.0f s at %g steps per second, the longest a wait may take)",
                      LongestWaitSteps(rateHz), kMaxSimulatedSeconds, rateHz);
        return text;
    }
    return "";
}

// Accepts the text only if the number takes up all of it: for "5m" from_chars stops at the m, ptr
// differs from end and the word is refused. The decimal point does not depend on the locale. A
// value beyond a double, such as 1e999, comes back as an error, but nan and inf are parsed, so
// callers that do not want them must test for them.
bool ParseNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (*begin == '+') {  // from_chars takes only '-'
        ++begin;
        // Without this test "+-5" would lose its plus sign and be read as -5. A lone "+" leaves an
        // empty range, which from_chars refuses.
        if (begin != end && *begin == '-') return false;
    }
    const auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end;
}

// Checks arg.text against the kind and stores the value in arg.number; on failure the number is
// left as it was. ParseScenario then words the error with Expected, so a range changed here must
// be changed there too.
bool Convert(Kind kind, double rateHz, ScenarioArg& arg) {
    double v = 0;
    switch (kind) {
    case Kind::Word:
        return true;
    case Kind::Bool:
        if (arg.text != "true" && arg.text != "false") return false;
        arg.number = arg.text == "true" ? 1 : 0;
        return true;
    case Kind::Real:
        if (!ParseNumber(arg.text, v) || !std::isfinite(v)) return false;
        arg.number = v;
        return true;
    case Kind::Input:
        // Only finite values are held against the float range: 1e39 fits a double but no float and
        // is refused, while nan and the infinities pass.
        if (!ParseNumber(arg.text, v) || (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()))
            return false;
        arg.number = v;
        return true;
    case Kind::Seconds:
        // The range test is written as a negated "inside" because comparisons with nan are false:
        // nan fails the inner test and is refused, where "v < 0 || v > limit" would let it
        // through.
        if (!ParseNumber(arg.text, v) || !(v >= 0 && v <= kMaxSimulatedSeconds)) return false;
        arg.number = v;
        return true;
    case Kind::Millis:
    case Kind::Steps: {
        // A number past any integer parses to a large double or not at all:
        // either way it is refused with the range.
        const double longest = kind == Kind::Millis ? kMaxSimulatedSeconds * 1000 : LongestWaitSteps(rateHz);
        // The value must be whole, not its spelling: 2e3 is taken as 2000 and 1.5 is refused.
        if (!ParseNumber(arg.text, v) || !(v >= 0 && v <= longest) || v != std::floor(v)) return false;
        arg.number = v;
        return true;
    }
    case Kind::Count:
    case Kind::Int:
    case Kind::Byte:
        if (!ParseNumber(arg.text, v) || !std::isfinite(v) || v != std::floor(v)) return false;
        // Only Int may be negative; expect-index needs that for its -1, an item that is in no
        // menu.
        if (kind != Kind::Int && v < 0) return false;
        if (kind == Kind::Byte && v > 255) return false;
        // Whole numbers up to 1e12 are exact in a double and fit a 64-bit integer.
        if (std::fabs(v) > 1e12) return false;
        arg.number = v;
        return true;
    }
    return false;
}

// Splits one line into words. Returns an error text, empty on success.
std::string Split(std::string_view line, const std::map<std::string, std::string>& defines,
                  std::vector<std::string>& words) {
    std::size_t i = 0;
    std::size_t expanded = line.size();  // the line's length with the ${} so far replaced

    // Each pass skips one blank, stops at a comment, or reads one whole word with the inner loop.
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // A comment needs no blank before it: the inner loop also ends an unquoted word at #, so
        // a#b yields the word a and the next pass stops here.
        if (c == '#') break;
        std::string word;
        bool quoted = false;
        bool closed = false;
        // A quote opens a quoted text only as the first character of a word. Further in, it is an
        // ordinary character: a"b stays as written.
        if (c == '"') {
            quoted = true;
            ++i;
        }
        while (i < line.size()) {
            const char d = line[i];
            if (quoted && d == '"') {
                closed = true;
                ++i;
                break;
            }
            if (!quoted && (d == ' ' || d == '\t' || d == '\r' || d == '#')) break;
            // Escapes exist only inside quotes; in an unquoted word a backslash is kept, so a path
            // with backslashes can be written plainly.
            if (quoted && d == '\\') {
                if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\'))
                    return "only \\\" and \\\\ may follow a backslash";
                word += line[i + 1];
                i += 2;
                continue;
            }
            // The value is appended as it is and not scanned again, so blanks, quotes, # or ${ in
            // it are plain text and cannot split the word or start a comment. A $ without { after
            // it is an ordinary character.
            if (d == '$' && i + 1 < line.size() && line[i + 1] == '{') {
                const std::size_t close = line.find('}', i + 2);
                if (close == std::string_view::npos) return "'${' without '}'";
                const std::string name(line.substr(i + 2, close - i - 2));
                const auto it = defines.find(name);
                if (it == defines.end()) return "${" + name + "} is not defined (use -D " + name + "=VALUE)";
                // With P ten characters long, "load ${P}" counts 9 - 4 + 10 = 15. The reference
                // being removed is still part of the count, so the subtraction cannot wrap below
                // zero. The limit is tested before the value is appended, which keeps many
                // references to a long value from building a huge word first.
                expanded = expanded - (close + 1 - i) + it->second.size();
                if (expanded > kMaxScenarioLine)
                    return "the line is longer than " + std::to_string(kMaxScenarioLine) +
                           " characters once ${} are replaced";
                word += it->second;
                i = close + 1;
                continue;
            }
            word += d;
            ++i;
        }
        if (quoted && !closed) return "a quoted text is not closed";
        // Refuses "a"b instead of quietly reading it as two words; a comment may follow the quote
        // directly.
        if (quoted && i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
            return "a blank must follow a closing quote";
        // An empty word counts as well, so "" passes an empty text as an argument.
        words.push_back(std::move(word));
    }
    return {};
}

}  // namespace

// Splits each line into words, finds the command's row, checks the number of arguments and
// converts them one by one. The first error ends the parse and drops the commands read so far, so
// a script with an error holds nothing that could be run in part.
ScenarioScript ParseScenario(std::string_view text, const std::map<std::string, std::string>& defines, double rateHz) {
    ScenarioScript script;
    int lineNo = 0;
    std::size_t start = 0;
    // Captures lineNo by reference, so the error carries the line being read at the time of the
    // call.
    const auto fail = [&](std::string message) {
        script.commands.clear();
        script.errorLine = lineNo;
        script.error = std::move(message);
        return script;
    };
    while (start <= text.size()) {
        // For a last line without a newline find returns npos, which min turns into the end of the
        // text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        if (end == text.size() && line.empty()) break;

        if (line.size() > kMaxScenarioLine)
            return fail("the line is longer than " + std::to_string(kMaxScenarioLine) + " characters");
        // A path would end there; so would a text handed to C.
        if (line.find('\0') != std::string_view::npos) return fail("the line holds a NUL byte");

        std::vector<std::string> words;
        if (std::string error = Split(line, defines, words); !error.empty()) return fail(error);
        // Blank and comment lines give no command but have been counted, so later line numbers
        // still match the text.
        if (words.empty()) continue;

        const CommandForm* form = nullptr;
        for (const CommandForm& s : Commands())
            if (words[0] == s.name) form = &s;
        if (form == nullptr) return fail("unknown command '" + words[0] + "'");

        const std::size_t given = words.size() - 1;
        if (given < form->required || given > form->kinds.size()) {
            // Gives "1 to 5" for spawn, but a plain "2" for event, where nothing is optional.
            const std::string count = form->required == form->kinds.size()
                                          ? std::to_string(form->required)
                                          : std::to_string(form->required) + " to " + std::to_string(form->kinds.size());
            return fail("'" + words[0] + "' takes " + count + " argument(s), not " + std::to_string(given) +
                        ": " + form->usage);
        }
        ScenarioCommand command;
        command.line = lineNo;
        command.op = form->op;
        command.name = words[0];
        for (std::size_t a = 0; a < given; ++a) {
            // The command word is words[0], so argument a is words[a + 1].
            ScenarioArg arg{words[a + 1], 0};
            if (!Convert(form->kinds[a], rateHz, arg))
                return fail("'" + words[0] + "': argument " + std::to_string(a + 1) + " is '" + arg.text +
                            "', expected " + Expected(form->kinds[a], rateHz) + ": " + form->usage);
            command.args.push_back(std::move(arg));
        }
        script.commands.push_back(std::move(command));
    }
    return script;
}
