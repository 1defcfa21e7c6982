// Runs a program as a real child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;   // -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, if any
    std::string output;  // standard output
};

ProcessResult RunProcess(const std::vector<std::string>& argv);
