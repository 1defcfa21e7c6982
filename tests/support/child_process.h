// A child process that runs beside the test (a bus owner, a listener, the
// player, an X server) with its standard output and error going to files,
// so that the test can look at them while it runs and stop it when it likes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // kills a child that still runs

    // false when it could not be started. An empty path leaves that stream
    // where ours goes; `environment` (NAME=value) comes before our own.
    bool Start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
               const std::vector<std::string>& environment = {});
    void Signal(int signal) const;
    // Waits up to `timeout` for the child to end. true with its exit code
    // (or 128 + signal) in `status`.
    bool Wait(std::chrono::milliseconds timeout, int& status);
    // `signal`, then up to `grace` for it to end, then SIGKILL. The exit
    // status (128 + signal when one ended it), or -1 when none ran.
    int Stop(int signal, std::chrono::milliseconds grace);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};
