// A child process that runs beside the test (a bus owner, a listener, the
// player) with its standard output and error going to files, so that the
// test can look at them while it runs and stop it when it likes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // kills a child that still runs

    // false when it could not be started.
    bool Start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath);
    void Signal(int signal) const;
    // Waits up to `timeout` for the child to end. true with its exit code
    // (or 128 + signal) in `status`.
    bool Wait(std::chrono::milliseconds timeout, int& status);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

std::string ReadFile(const std::string& path);

// Polls `condition` every 10 ms until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A fresh directory under the test temp dir for one test's files.
std::string TestDir();
