#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "path_plot.h"

extern char** environ;

namespace {

// Names go into the gnuplot script as quoted text.
std::string Title(const std::string& name) {
    std::string out;
    for (char c : name) out += (c == '"' || c == '\\' || c == '\n' || c == '\r') ? '_' : c;
    return out;
}

std::string Script(const std::map<std::string, std::vector<VehicleState>>& paths, const std::string& png) {
    std::string s = "set terminal pngcairo size 900,900\nset output \"" + png + "\"\n"
                    "set size ratio -1\nset grid\nset key inside top left box opaque width 2\nset offsets graph 0.05, graph 0.05, graph 0.05, graph 0.05\n"
                    "set xlabel \"x (m)\"\nset ylabel \"y (m)\"\nset title \"Car paths\"\n";
    std::string plot;
    int n = 0;
    char line[64];
    for (const auto& [name, points] : paths) {
        if (points.empty()) continue;
        ++n;
        s += "$car" + std::to_string(n) + " << EOD\n";
        for (const VehicleState& p : points) {
            std::snprintf(line, sizeof line, "%.4f %.4f\n", p.x, p.y);
            s += line;
        }
        s += "EOD\n";
        const std::string block = "$car" + std::to_string(n);
        const std::string colour = " lc " + std::to_string(n);
        plot += std::string(plot.empty() ? "plot " : ", ") + block + " with lines lw 2" + colour + " title \"" +
                Title(name) + "\", " + block + " every ::0::0 with points pt 7 ps 1.5" + colour + " notitle";
    }
    if (plot.empty()) plot = "set xrange [-10:10]\nset yrange [-10:10]\nplot NaN notitle";
    return s + plot + "\n";
}

}  // namespace

HostStatus DrawPathsPng(const std::map<std::string, std::vector<VehicleState>>& paths, const std::string& pngPath) {
    if (pngPath.find_first_of("\"\\\n\r") != std::string::npos)
        return HostStatus::Fail("PNG file name must not contain quotes, backslashes or line breaks");
    const std::string script = Script(paths, pngPath);

    int fds[2];
    if (pipe(fds) != 0) return HostStatus::Fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char program[] = "gnuplot";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return HostStatus::Fail("cannot run gnuplot (" + std::string(std::strerror(rc)) + "); install gnuplot-nox");
    }
    std::size_t done = 0;
    while (done < script.size()) {
        const ssize_t n = write(fds[1], script.data() + done, script.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (done < script.size() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return HostStatus::Fail("gnuplot could not draw '" + pngPath + "'");
    return {};
}
