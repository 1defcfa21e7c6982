/*
 * Spawns a child with its standard output on a pipe, reads that to the end and then reaps the
 * child.
 */
#include "run_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "spawn.h"

ProcessResult RunProcess(const std::vector<std::string>& argv) {
    ProcessResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return result;
    SpawnOptions options;
    options.outFd = pipeFds[1];
    options.closeInChild = pipeFds[0];
    const pid_t pid = Spawn(argv, options);
    // While we hold a write end ourselves, the read below would not see the end of the output.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return result;
    }
    char buffer[512];
    // Read before waiting: a child facing a full pipe would block and not exit.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}
