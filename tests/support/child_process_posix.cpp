/*
 * Starts a child through Spawn and follows it by pid_, which is positive only from a successful
 * start until the child is reaped. Wait and Stop set it back to -1 after reaping, so a later
 * signal cannot hit another process that was given the same id.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "spawn.h"

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        WaitForExit(pid_);
    }
}

bool Child::Start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
                  const std::vector<std::string>& environment) {
    SpawnOptions options;
    options.outPath = outPath;
    options.errPath = errPath;
    options.environment = environment;
    pid_ = Spawn(argv, options);
    return pid_ > 0;
}

void Child::Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
}

bool Child::Wait(std::chrono::milliseconds timeout, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int raw = 0;
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            // An exit code of 3 is reported as 3, an end by SIGKILL (9) as 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        }
        // Comes after waitpid, so a timeout of 0 still looks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int Child::Stop(int signal, std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    Signal(signal);
    int status = -1;
    if (Wait(grace, status)) return status;
    // A child that ended just now is still unreaped, so the id is still its own.
    kill(pid_, SIGKILL);
    status = WaitForExit(pid_);
    pid_ = -1;
    return status;
}
