// Scenario files for the host simulator: one command per line.
//
//   # Sarnobel drives car A from the shared record.
//   load ${SARNOBEL}                  # RegisterUserPlugin, then LoadPlugin
//   spawn A 0 0 90 5                  # car A at (0, 0) facing north at 5 m/s
//   inputs A 0.2 0 0 7                # the host's own throttle, brake, steering, fourth
//   click controlVehicleWithCANMenu   # by component name (or else by caption)
//   expect-caption controlVehicleWithCANMenu "Stop control with CAN"
//   report A                          # the log server reports A, record's first byte 0
//   step 2                            # let the physics thread run two steps
//   expect-inputs A 0.5 0 -0.25 7
//   wait 500                          # half a second of driving
//
// Words are separated by blanks; "double quotes" hold blanks, with \" and
// \\ inside. A # outside quotes starts a comment. ${NAME} is replaced by a
// value defined on the command line (-D NAME=VALUE), in quotes too; an
// undefined name is an error. Numbers are decimal; a car's X Y HEADING
// SPEED are finite, a driving input (THROTTLE BRAKE STEERING FOURTH) is
// what a float holds, or nan, inf or -inf; BOOL is true or false. A
// scenario is at most kMaxScenarioBytes, a line at most kMaxScenarioLine
// characters (also once ${} are replaced), and no line holds a NUL byte.
//
// Commands:
//   load PATH                 open the package (the first time: reports what
//                             RegisterUserPlugin says), then call LoadPlugin
//   unload PATH               call UnLoadPlugin (the package stays open)
//   register PATH             call RegisterUserPlugin again and print its report
//   spawn CAR [X Y HEADING SPEED]  a new car: metres, degrees anticlockwise
//                             from east, m/s
//   destroy CAR               the car's destroy handlers run, it leaves the world
//   thing NAME                an object that is not a car
//   inputs CAR THROTTLE BRAKE STEERING [FOURTH]  what the host puts in the
//                             four references before each driving-input call
//   report NAME [BYTE]        the log server reports NAME to its listeners; the
//                             record's first byte is BYTE (default 0)
//   event CODE BOOL           raise host event CODE (0-255) with BOOL
//   click ITEM                click a menu item (ignored while it is disabled)
//   wait MS                   sleep MS milliseconds while the physics runs
//   step N                    wait until N more physics steps have run
//   run-until SECONDS         wait until simulated time reaches SECONDS
//   wait-file PATH MS         wait until PATH exists, at most MS ms (fails
//                             after that): lets another process say "ready"
//   No duration is longer than the longest wait, 1e6 s (kMaxSimulatedSeconds):
//   MS at most 1e9, N at most 1e6 s of steps at the run's rate; one past it,
//   however far, is refused when the scenario is read.
//   touch PATH                create PATH (empty) when it is absent, else only
//                             update its time (its bytes stay; a FIFO is not
//                             opened): says "ready" to another process
//   menu                      print the menu tree
//   echo TEXT                 print TEXT
//   expect-caption ITEM TEXT  the item's caption is TEXT
//   expect-enabled ITEM BOOL  the item is enabled, or not
//   expect-index ITEM N       the item is entry N of its menu (-1: in none)
//   expect-items N            the plug-ins' parent menu has N entries
//   expect-inputs CAR THROTTLE BRAKE STEERING [FOURTH]  what the car drove
//                             with in its last step, exactly (nan matches nan)
//   expect-handler CAR BOOL   the car has a driving-input handler, or not
//
// A failed expect ends the run with the line number and what was found; so
// do a step or run-until whose steps do not come, and a trace, CSV or output
// that cannot be written.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class Simulator;

inline constexpr std::size_t kMaxScenarioBytes = 1 << 20;
inline constexpr std::size_t kMaxScenarioLine = 65536;

enum class ScenarioOp {
    Load, Unload, Register, Spawn, Destroy, Thing, Inputs, Report, Event, Click, Wait, Step, RunUntil, WaitFile, Touch, Menu,
    Echo,
    ExpectCaption, ExpectEnabled, ExpectIndex, ExpectItems, ExpectInputs, ExpectHandler,
};

struct ScenarioArg {
    std::string text;   // the word as written (after ${} expansion)
    double number = 0;  // its value for numeric and BOOL arguments
};

struct ScenarioCommand {
    int line = 0;
    ScenarioOp op{};
    std::string name;  // the command word
    std::vector<ScenarioArg> args;
};

struct ScenarioScript {
    std::vector<ScenarioCommand> commands;
    int errorLine = 0;  // 0 when the text parsed
    std::string error;
    bool ok() const { return errorLine == 0; }
};

// rateHz: the physics steps per second the scenario will run at, which
// bounds `step N` (see simulator.h, kMaxSimulatedSeconds).
ScenarioScript ParseScenario(std::string_view text, const std::map<std::string, std::string>& defines = {},
                             double rateHz = 100);

struct ScenarioOutcome {
    int failedLine = 0;  // 0 when every command succeeded
    std::string error;
    bool ok() const { return failedLine == 0; }
};

// Runs the commands in order on the calling (main) thread; stops at the
// first command that fails. Each command is noted in the trace first.
ScenarioOutcome RunScenario(Simulator& sim, const std::vector<ScenarioCommand>& commands);
