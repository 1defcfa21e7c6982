#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "path_plot.h"
#include "path_view.h"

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

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// Pixels of the picture as gnuplot's screen coordinates.
std::string Screen(int pixels, int of) { return "screen " + Number(static_cast<double>(pixels) / of); }

// The picture fitted to the paths (path_view.h): each car's path in its
// colour with arrows the way it went, a circle where it started and a square
// where it ended; the key above the plot area, where it covers no path.
std::string Script(const std::map<std::string, std::vector<VehicleState>>& paths, const std::string& png) {
    const PathView v = FitPathView(paths);
    std::string s = "set terminal pngcairo size " + std::to_string(v.width) + "," + std::to_string(v.height) +
                    " font \"sans,10\" noenhanced\nset output " + GnuplotText(png) + "\n";
    s += "set lmargin at " + Screen(v.left, v.width) + "\nset rmargin at " + Screen(v.right, v.width) +
         "\nset bmargin at " + Screen(v.bottom, v.height) + "\nset tmargin at " + Screen(v.top, v.height) + "\n";
    s += "set xrange [" + Number(v.xMin) + ":" + Number(v.xMax) + "]\nset yrange [" + Number(v.yMin) + ":" +
         Number(v.yMax) + "]\n";
    s += "set grid lc rgb \"#dddddd\"\nset xlabel \"x (m, east)\"\nset ylabel \"y (m, north)\"\n"
         "set label 1 \"Car paths (one scale on both axes)\" at " + Screen(v.width / 2, v.width) + ", " +
         Screen(v.height - 22, v.height) + " center font \"sans,13\"\n"
         "set key at " + Screen(v.width / 2, v.width) + ", " + Screen(v.height - 40, v.height) +
         " center top horizontal nobox samplen 2\n";
    const double arrowLength = 0.035 * std::max(v.xMax - v.xMin, v.yMax - v.yMin);
    std::string plot, marks;
    int n = 0;
    char line[128];
    for (const auto& [name, points] : paths) {
        if (points.empty()) continue;
        ++n;
        const std::string block = "$car" + std::to_string(n), arrows = "$arrows" + std::to_string(n);
        s += block + " << EOD\n";
        for (const VehicleState& p : points) {
            std::snprintf(line, sizeof line, "%.4f %.4f\n", p.x, p.y);
            s += line;
        }
        s += "EOD\n" + arrows + " << EOD\n";
        for (const PathArrow& a : DirectionArrows(points, 8, arrowLength)) {
            std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f\n", a.x, a.y, a.dx, a.dy);
            s += line;
        }
        s += "EOD\n";
        const std::string colour = " lc " + std::to_string(n);
        plot += std::string(plot.empty() ? "plot " : ", ") + block + " with lines lw 2" + colour + " title " +
                GnuplotText(OneLine(name)) + ", " + arrows +
                " using 1:2:3:4 with vectors head filled size screen 0.012,25 lw 2" + colour + " notitle";
        // One key entry each for the start and end marks, whatever the cars.
        const bool first = n == 1;
        marks += ", " + block + " every ::0::0 with points pt 7 ps 2 lc rgb \"black\" " +
                 (first ? "title \"start\"" : "notitle") + ", " + block +
                 " every ::" + std::to_string(points.size() - 1) + "::" + std::to_string(points.size() - 1) +
                 " with points pt 5 ps 2 lc rgb \"black\" " + (first ? "title \"end\"" : "notitle");
    }
    if (plot.empty()) return s + "plot NaN notitle\n";
    return s + plot + marks + "\n";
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
