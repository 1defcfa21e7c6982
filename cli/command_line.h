// The command line every tool reads the same way (getopt_long underneath):
//
//   --name value, --name=value        a long option with a value
//   -x value, -xvalue                 a short one, where it has a letter
//   -h, --help; --version             built in: usage or version on stdout, exit 0
//   --                                the rest are operands, dashes and all
//
// Options and operands may come in any order. A bad command line is said in
// one line on stderr that ends in "try 'PROGRAM --help'".
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

struct CommandOption {
    const char* name;  // the long name, without "--"
    int key;           // what the handler is told: the short letter where there is one, else 256 .. 32511
    bool takesValue;
};

enum class CommandLineOutcome { kRun, kHelp, kVersion, kError };

struct ParsedCommandLine {
    CommandLineOutcome outcome = CommandLineOutcome::kError;
    std::vector<std::string> operands;  // kRun: what was not an option, in order
    std::string error;                  // kError: what is wrong, without the program's name
};

// Takes one option with its value ("" for one that takes none); returns ""
// or what is wrong with it.
using OptionHandler = std::function<std::string(int key, const std::string& value)>;

// `args` are the words after the program's name (or after a command's name).
// `where` ("of play") follows "'--x' is not an option" when it is not empty.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::span<const CommandOption> options,
                                   const OptionHandler& handle, const std::string& where = {});

// "can-frame-player (Velmar) 1.0.0.1", no newline.
std::string VersionLine(const char* program);

// Prints help or version on stdout, or the error line on stderr, and gives
// the exit status: 0, or `usageExit` for an error (also when stdout fails).
// Only for the outcomes other than kRun.
int FinishCommandLine(const ParsedCommandLine& parsed, const char* program, const char* help, int usageExit);

// The one line a program prints for a bad command line it finds itself.
void SayCommandLineError(const char* program, const std::string& error);
