// Starting a program as a child process, for tests, benches and their
// helpers: the one place that calls posix_spawn.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct SpawnOptions {
    // Where the child's standard output and error go: a file (created or
    // emptied; "/dev/null" works), or, when empty, wherever ours go.
    std::string outPath;
    std::string errPath;
    // Instead of outPath: a descriptor (a pipe's write end) that becomes
    // the child's standard output, and one that the child must not hold
    // (the pipe's read end). -1: none.
    int outFd = -1;
    int closeInChild = -1;
    // NAME=value entries, in place of ours of those names.
    std::vector<std::string> environment;
};

// The child's process id, or -1 when it could not be started. argv[0] is a
// path; there is no search of PATH.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for a child to end: its exit code, 128 + the signal that ended it,
// or -1 when there is no such child.
int WaitForExit(pid_t pid);
