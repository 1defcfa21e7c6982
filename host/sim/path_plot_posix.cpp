#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Runs gnuplot on the script; the picture goes to the path in the script.
HostStatus RunGnuplot(const std::string& script) {
    int fds[2];
    if (pipe(fds) != 0) return HostStatus::Fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // Never a picture on the terminal.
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
        return HostStatus::Fail("gnuplot could not draw the paths");
    return {};
}

// A private folder for gnuplot's picture, removed with what it holds.
struct PictureFolder {
    std::string path;
    PictureFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sim-host-plot-XXXXXX";
        if (mkdtemp(name.data()) != nullptr) path = name;
    }
    ~PictureFolder() {
        if (path.empty()) return;
        unlink(Picture().c_str());
        rmdir(path.c_str());
    }
    std::string Picture() const { return path + "/paths.png"; }
};

// Copies the drawn picture to where it was asked for, every error seen.
HostStatus CopyPicture(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) return HostStatus::Fail("gnuplot drew no picture");
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    std::fclose(in);
    if (bytes.empty()) return HostStatus::Fail("gnuplot drew no picture");
    const auto cannot = [&to](int error) { return HostStatus::Fail("cannot write '" + to + "': " + std::strerror(error)); };
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) return cannot(errno);
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
    const int error = errno != 0 ? errno : EIO;
    if (std::fclose(out) != 0 && written) return cannot(errno != 0 ? errno : EIO);
    if (!written) return cannot(error);
    return {};
}

}  // namespace

// gnuplot draws into a file of our own: one that cannot open or write its
// output still ends well, and would send the picture to standard output.
HostStatus DrawPathsPng(const std::map<std::string, std::vector<VehicleState>>& paths, const std::string& pngPath) {
    const PictureFolder folder;
    if (folder.path.empty())
        return HostStatus::Fail(std::string("cannot make a folder for the picture: ") + std::strerror(errno));
    if (HostStatus drawn = RunGnuplot(Script(paths, folder.Picture())); !drawn.ok()) return drawn;
    return CopyPicture(folder.Picture(), pngPath);
}
