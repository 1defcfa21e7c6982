// Arbitrary text through the scenario reader, with a few names defined.
// A script that reads is checked against the forms its commands take; one
// that does not names a line of the text and leaves no command behind.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "scenario.h"
#include "simulator.h"

namespace {

// Unlike assert, this stays active when NDEBUG is defined.
void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Both bounds are inclusive. NaN and the infinities are turned away first; infinity would
// otherwise equal its own floor.
bool Whole(double v, double low, double high) { return std::isfinite(v) && v == std::floor(v) && v >= low && v <= high; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::map<std::string, std::string> defines = {
        {"P", "/opt/plugins"}, {"Q", "a \"quoted\" # text"}, {"E", ""}, {"N", "1e3"}};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ScenarioScript script = ParseScenario(text, defines);

    // Counts the line after a final newline too: "a\nb\n" has three, so an error reported at the
    // end of the text is still in range.
    long lines = 1;
    for (char c : text) lines += c == '\n';
    for (const ScenarioCommand& c : script.commands)
        for (const ScenarioArg& a : c.args) Check(a.text.find('\0') == std::string::npos && a.text.size() <= kMaxScenarioLine);
    if (!script.ok()) {
        // A failed read must not hand over the commands that came before the bad line.
        Check(script.commands.empty() && !script.error.empty());
        Check(script.errorLine >= 1 && script.errorLine <= lines);
        return 0;
    }
    int previous = 0;
    for (const ScenarioCommand& c : script.commands) {
        // Strictly rising numbers mean at most one command per line, in the order of the text.
        Check(c.line > previous && c.line <= lines);
        previous = c.line;
        Check(!c.name.empty());
        const auto n = c.args.size();
        const auto num = [&](std::size_t i) { return c.args[i].number; };
        switch (c.op) {
        case ScenarioOp::Wait:
        case ScenarioOp::Step:
        case ScenarioOp::ExpectItems:
            Check(n == 1 && Whole(num(0), 0, 1e12));
            break;
        case ScenarioOp::WaitFile:
            Check(n == 2 && Whole(num(1), 0, 1e12));
            break;
        case ScenarioOp::RunUntil:
            Check(n == 1 && num(0) >= 0 && num(0) <= kMaxSimulatedSeconds);
            break;
        case ScenarioOp::Report:
            // The second argument is optional, and n == 1 is tested first so that num(1) is not
            // read when it is absent.
            Check(n >= 1 && n <= 2 && (n == 1 || Whole(num(1), 0, 255)));
            break;
        case ScenarioOp::Event:
            Check(n == 2 && Whole(num(0), 0, 255) && (num(1) == 0 || num(1) == 1));
            break;
        case ScenarioOp::ExpectEnabled:
        case ScenarioOp::ExpectHandler:
            Check(n == 2 && (num(1) == 0 || num(1) == 1));
            break;
        case ScenarioOp::ExpectIndex:
            Check(n == 2 && Whole(num(1), -1e12, 1e12));
            break;
        case ScenarioOp::Inputs:
        case ScenarioOp::ExpectInputs:
            Check(n >= 4 && n <= 5);
            // Starts at 1 because the first argument is not checked as a number. NaN and infinity
            // pass, but a finite value must fit a float: 1e39 traps, as the largest is about
            // 3.4e38.
            for (std::size_t i = 1; i < n; ++i)
                Check(!std::isfinite(num(i)) || std::fabs(num(i)) <= std::numeric_limits<float>::max());
            break;
        case ScenarioOp::Spawn:
            Check(n >= 1 && n <= 5);
            // Here, unlike the inputs above, non-finite numbers are refused.
            for (std::size_t i = 1; i < n; ++i) Check(std::isfinite(num(i)));
            break;
        case ScenarioOp::Menu:
            Check(n == 0);
            break;
        // An operation that takes no arguments or more than two needs a case of its own, or it
        // traps here.
        default:
            Check(n >= 1 && n <= 2);
            break;
        }
    }
    return 0;
}
