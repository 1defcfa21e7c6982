/*
 * Gives a child a pseudo-terminal for its standard error and a pipe, or the same terminal, for its
 * standard output, and gathers both streams until they end. The parent has to drop its copies of
 * the child's ends before reading, and it reads both streams in one poll loop so that neither can
 * fill up and stall the child. The exit status is collected last.
 */
#include "terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

TerminalRun RunWithStderrOnATerminal(const std::vector<std::string>& argv, bool stdoutToo) {
    TerminalRun run;
    int master = -1, slave = -1, out[2];
    if (argv.empty() || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    // The terminal as written: no LF to CR LF.
    termios mode{};
    if (tcgetattr(slave, &mode) == 0) {
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &mode);
    }
    if (pipe(out) != 0) {
        close(master), close(slave);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets an empty input, so it cannot wait for somebody to type.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // With stdoutToo nobody in the child keeps the pipe's write end, so the pipe ends at once and
    // output stays empty.
    posix_spawn_file_actions_adddup2(&actions, stdoutToo ? slave : out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    // These closes follow the dup2 actions, which still need the descriptors as their sources.
    for (const int fd : {master, slave, out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copies would keep both streams open after the child has gone, and the loop below would
    // not end.
    close(slave);
    close(out[1]);
    if (rc != 0) {
        close(master), close(out[0]);
        return run;
    }
    // Both until they end: the pipe at EOF, the terminal with EIO once the
    // last holder of its other side is gone.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
    // Same order as fds: index i reads from one and appends to the other.
    std::string* into[2] = {&run.output, &run.terminal};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // revents may hold POLLHUP without POLLIN; reading then still fetches what is left or
            // reports the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream stays in its slot
                // without waking the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Something is still open here only when poll itself failed.
    for (const pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}
