/*
 * Starts a program with posix_spawn and later collects how it ended. Spawn turns the options into
 * file actions, which the child carries out in the order they were added, and passes argument and
 * environment arrays that point into the caller's strings without copying them. The process id it
 * returns goes to WaitForExit, which reaps the child and folds exit code and signal into one
 * number.
 */
#include "spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC;
    if (options.outFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.outFd, STDOUT_FILENO);
    else if (!options.outPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outPath.c_str(), kCreate, 0644);
    if (!options.errPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errPath.c_str(), kCreate, 0644);
    if (options.closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, options.closeInChild);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char** envp = environ;
    std::vector<char*> env;
    if (!options.environment.empty()) {
        // An entry given replaces ours of its name: a shell in between
        // keeps the last of two, getenv the first.
        const auto given = [&](std::string_view inherited) {
            const std::string_view name = inherited.substr(0, inherited.find('='));
            // For an inherited "PATH=/bin" the name is "PATH". The size test keeps the index
            // inside e, and the '=' test keeps a given "PATHS=x" from replacing it.
            for (const std::string& e : options.environment)
                if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') return true;
            return false;
        };
        for (const std::string& e : options.environment) env.push_back(const_cast<char*>(e.c_str()));
        for (char** e = environ; *e != nullptr; ++e)
            if (!given(*e)) env.push_back(*e);
        env.push_back(nullptr);
        envp = env.data();
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitForExit(pid_t pid) {
    // waitpid takes -1 as any child, so the result of a failed Spawn must not reach it.
    if (pid <= 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) return -1;
    }
    // Without WUNTRACED waitpid reports only children that ended, so what did not exit was killed:
    // signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
