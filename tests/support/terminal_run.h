// Runs a program with its standard error on a terminal (a pseudo-terminal
// of the test's own) and its standard output into a pipe, as when a person
// runs it with its output redirected.
#pragma once

#include <string>
#include <vector>

struct TerminalRun {
    int exitCode = -1;    // -1 when it did not exit normally or could not start
    std::string output;   // standard output
    std::string terminal;  // what reached the terminal, as written (\r and escapes kept)
};

// `stdoutToo`: standard output on the same terminal (output stays empty).
TerminalRun RunWithStderrOnATerminal(const std::vector<std::string>& argv, bool stdoutToo = false);
