#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "path_plot.h"

extern char** environ;

namespace {

// Text as a gnuplot string expression that gnuplot never evaluates: runs of
// plain characters in single quotes (no backtick substitution, no escapes),
// joined with "'", "\n" and "\r" for the characters that cannot stand inside
// them (gnuplot's doubled quote misreads runs of quotes).
std::string GnuplotText(const std::string& text) {
    std::string out, run;
    const auto add = [&out](const std::string& piece) { out += (out.empty() ? "" : ".") + piece; };
    for (char c : text) {
        const char* special = c == '\'' ? "\"'\"" : c == '\n' ? "\"\\n\"" : c == '\r' ? "\"\\r\"" : nullptr;
        if (special == nullptr) {
            run += c;
            continue;
        }
        if (!run.empty()) add("'" + run + "'");
        run.clear();
        add(special);
    }
    if (!run.empty() || out.empty()) add("'" + run + "'");
    return out;
}

// A car's name as one line of the key.
std::string OneLine(std::string name) {
    for (char& c : name)
        if (c == '\n' || c == '\r') c = ' ';
    return name;
}

std::string Script(const std::map<std::string, std::vector<VehicleState>>& paths, const std::string& png) {
    std::string s = "set terminal pngcairo size 900,900 noenhanced\nset output " + GnuplotText(png) + "\n"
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
        plot += std::string(plot.empty() ? "plot " : ", ") + block + " with lines lw 2" + colour + " title " +
                GnuplotText(OneLine(name)) + ", " + block + " every ::0::0 with points pt 7 ps 1.5" + colour + " notitle";
    }
    if (plot.empty()) plot = "set xrange [-10:10]\nset yrange [-10:10]\nplot NaN notitle";
    return s + plot + "\n";
}

}  // namespace

HostStatus DrawPathsPng(const std::map<std::string, std::vector<VehicleState>>& paths, const std::string& pngPath) {
    const std::string script = Script(paths, pngPath);

    int fds[2];
    if (pipe(fds) != 0) return HostStatus::Fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // Never a picture on the terminal, should the output fail to open.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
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
