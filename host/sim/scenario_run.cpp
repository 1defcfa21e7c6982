// Carries out the scenario commands described in scenario.h.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <thread>

#include "f8plugincore/utf16.h"
#include "scenario.h"
#include "simulator.h"

namespace {

// Nine significant digits tell any two different finite floats apart, so a failed expect-inputs
// does not print the same text for both sides.
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Exactly the same float, or both not-a-number.
bool SameFloat(float expected, float actual) {
    if (std::isnan(expected) && std::isnan(actual)) return true;
    // Comparing bytes tells 0 from -0, which == would call equal.
    return std::memcmp(&expected, &actual, sizeof expected) == 0;
}

std::string InputsText(const DrivingInputs& in) {
    return Number(in.throttle) + " " + Number(in.brake) + " " + Number(in.steering) + " " + Number(in.fourth);
}

// Reads args[1] to args[3] unchecked, relying on the four required arguments of both "inputs" and
// "expect-inputs". Both commands go through the same casts, so the text 0.1 gives the same float
// whether it is set or expected.
DrivingInputs InputsFrom(const ScenarioCommand& c, const DrivingInputs& fallback) {
    DrivingInputs in;
    in.throttle = static_cast<float>(c.args[1].number);
    in.brake = static_cast<float>(c.args[2].number);
    in.steering = static_cast<float>(c.args[3].number);
    // What an omitted FOURTH means is up to the caller: "inputs" passes default inputs, while
    // "expect-inputs" passes the measured ones, so that the value then matches whatever it is.
    in.fourth = c.args.size() > 4 ? static_cast<float>(c.args[4].number) : fallback.fourth;
    return in;
}

// Rebuilds the command for the trace from its parsed words, so ${} appear replaced and comments
// are gone. Words with a blank or tab get their quotes back.
std::string Joined(const ScenarioCommand& c) {
    std::string text = c.name;
    for (const ScenarioArg& a : c.args)
        text += a.text.find_first_of(" \t") == std::string::npos ? " " + a.text : " \"" + a.text + "\"";
    return text;
}

// Creates `path` when it is absent; else only sets its modification time,
// without opening it (a FIFO would block, "w" would empty a file).
HostStatus Touch(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A path whose status cannot be read counts as absent here and goes on to fopen, whose errno
    // then explains a failure.
    if (fs::exists(fs::status(path, ec))) {
        fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
        if (ec) return HostStatus::Fail("cannot update the time of '" + path + "': " + ec.message());
        return {};
    }
    std::FILE* f = std::fopen(path.c_str(), "ab");  // never truncates, should it appear meanwhile
    if (f == nullptr || std::fclose(f) != 0)
        return HostStatus::Fail("cannot create '" + path + "': " + std::strerror(errno));
    return {};
}

// Carries out one command on the main thread. The parser has already checked the argument counts
// and kinds, so required arguments are read without checks; only num allows for one left out.
HostStatus Run(Simulator& sim, const ScenarioCommand& c) {
    const auto arg = [&](std::size_t i) -> const std::string& { return c.args[i].text; };
    // The fallback covers optional arguments: "report a" sends byte 0, and "spawn a" starts with
    // all four numbers 0.
    const auto num = [&](std::size_t i, double fallback = 0) { return i < c.args.size() ? c.args[i].number : fallback; };
    const auto item = [&]() -> TMenuItem* { return sim.FindMenuItem(arg(0)); };
    const auto noItem = [&] { return HostStatus::Fail("no menu item named '" + arg(0) + "'"); };

    switch (c.op) {
    case ScenarioOp::Load:
        return sim.LoadPlugin(arg(0));
    case ScenarioOp::Unload:
        return sim.UnloadPlugin(arg(0));
    case ScenarioOp::Register:
        return sim.RegisterPlugin(arg(0));
    case ScenarioOp::Spawn:
        // HEADING is written in degrees and handed on in radians: 90 becomes about 1.571.
        return sim.SpawnCar(arg(0), VehicleState{num(1), num(2), num(3) * std::numbers::pi / 180, num(4)});
    case ScenarioOp::Destroy:
        return sim.DestroyCar(arg(0));
    case ScenarioOp::Thing:
        return sim.AddThing(arg(0));
    case ScenarioOp::Inputs:
        return sim.SetHostInputs(arg(0), InputsFrom(c, DrivingInputs{}));
    case ScenarioOp::Report:
        // The cast loses nothing, as Kind::Byte admits only 0 to 255.
        return sim.Report(arg(0), static_cast<std::uint8_t>(num(1)));
    case ScenarioOp::Event:
        sim.RaiseEvent(static_cast<std::uint8_t>(num(0)), num(1) != 0);
        return {};
    case ScenarioOp::Click:
        return sim.Click(arg(0));
    case ScenarioOp::Wait:
        // Sleeps in real time while the physics thread goes on stepping, so the number of steps
        // that pass varies. A script that needs a given number uses "step".
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(num(0))));
        return {};
    case ScenarioOp::Step:
        return sim.WaitSteps(static_cast<std::uint64_t>(num(0)));
    case ScenarioOp::RunUntil:
        return sim.RunUntil(num(0));
    case ScenarioOp::WaitFile: {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(num(1)));
        std::error_code ec;
        // The file is looked for before the clock is checked, so a wait of 0 ms succeeds when the
        // file is already there. An error from exists counts as absent and is retried until the
        // deadline.
        while (!std::filesystem::exists(arg(0), ec)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return HostStatus::Fail("'" + arg(0) + "' did not appear within " + arg(1) + " ms");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    case ScenarioOp::Touch:
        return Touch(arg(0));
    case ScenarioOp::Menu:
        sim.Print(sim.MenuTree());
        return {};
    case ScenarioOp::Echo:
        sim.Print(arg(0) + "\n");
        return {};
    case ScenarioOp::ExpectCaption: {
        TMenuItem* i = item();
        if (i == nullptr) return noItem();
        const std::string caption = Utf16ToUtf8(i->Caption());
        if (caption != arg(1)) return HostStatus::Fail("caption is \"" + caption + "\", expected \"" + arg(1) + "\"");
        return {};
    }
    case ScenarioOp::ExpectEnabled: {
        TMenuItem* i = item();
        if (i == nullptr) return noItem();
        if (i->Enabled() != (num(1) != 0))
            return HostStatus::Fail(std::string("item is ") + (i->Enabled() ? "enabled" : "disabled"));
        return {};
    }
    case ScenarioOp::ExpectIndex: {
        TMenuItem* i = item();
        // A missing item gives -1 instead of an error, so "expect-index ITEM -1" checks that an
        // item is gone.
        const long index = i == nullptr || i->Parent() == nullptr ? -1 : i->Parent()->IndexOf(i);
        if (index != static_cast<long>(num(1)))
            return HostStatus::Fail("index is " + std::to_string(index) + ", expected " + arg(1));
        return {};
    }
    case ScenarioOp::ExpectItems: {
        // Counts the direct entries of ToolsMenu, among them the host's own OptionsMenu, so a
        // script must add that one to what its plug-ins insert.
        const std::size_t count = sim.ParentMenu()->Count();
        if (count != static_cast<std::size_t>(num(0)))
            return HostStatus::Fail("the parent menu has " + std::to_string(count) + " entries, expected " + arg(0) +
                                    "\n" + sim.MenuTree());
        return {};
    }
    case ScenarioOp::ExpectInputs: {
        SimCar* car = sim.FindCar(arg(0));
        if (car == nullptr) return HostStatus::Fail("no car named '" + arg(0) + "'");
        // Copied once, since the physics thread may step the car meanwhile; the comparison, the
        // fallback and the message then speak of the same values.
        const DrivingInputs got = car->HostLastInputs();
        const DrivingInputs want = InputsFrom(c, got);
        if (!SameFloat(want.throttle, got.throttle) || !SameFloat(want.brake, got.brake) ||
            !SameFloat(want.steering, got.steering) || !SameFloat(want.fourth, got.fourth))
            return HostStatus::Fail("car " + arg(0) + " drove with " + InputsText(got) + ", expected " + InputsText(want));
        return {};
    }
    case ScenarioOp::ExpectHandler: {
        SimCar* car = sim.FindCar(arg(0));
        if (car == nullptr) return HostStatus::Fail("no car named '" + arg(0) + "'");
        const bool has = static_cast<bool>(car->HostHandler());
        if (has != (num(1) != 0))
            return HostStatus::Fail("car " + arg(0) + (has ? " has" : " has no") + " driving-input handler");
        return {};
    }
    }
    // Each case above returns, so this is reached only by an op without a case.
    return HostStatus::Fail("command not carried out");
}

}  // namespace

// Stops at the first command that fails and returns its line and error; an outcome left at its
// defaults means that all of them passed.
ScenarioOutcome RunScenario(Simulator& sim, const std::vector<ScenarioCommand>& commands) {
    for (const ScenarioCommand& c : commands) {
        // Noted before the command runs, so that in the trace its effects follow it.
        sim.Trace().Note(std::to_string(c.line) + ": " + Joined(c));
        HostStatus status = Run(sim, c);
        // A failed write to the trace, the CSV or the output also ends the scenario, at the
        // command after which it is noticed. The command's own error takes precedence.
        if (status.ok()) status = sim.OutputStatus();
        if (!status.ok()) {
            sim.Trace().Note(std::to_string(c.line) + ": failed: " + status.error);
            return ScenarioOutcome{c.line, status.error};
        }
    }
    return {};
}
