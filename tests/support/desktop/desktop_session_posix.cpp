/*
 * Runs an X display of the test's own and works the windows on it through command-line tools.
 * Start launches Xvfb, learns the display number from its output file and exports DISPLAY; it has
 * to succeed before the other DesktopSession methods, whose child processes inherit that variable.
 * A window id is the text FindWindow returns, handed on to the size, click and picture methods.
 * ReadPpm loads the .ppm copy that Screenshot leaves beside its picture, and Pixels::Darkest then
 * searches a rectangle of it.
 */
#include "desktop_session.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/run_process.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

bool DesktopSession::Start(const DesktopTools& tools, const std::string& dir) {
    tools_ = tools;
    dir_ = dir;
    // -displayfd: Xvfb picks a free display and writes its number to fd 1.
    // -noreset: by default the server resets whenever its last client
    // leaves, and a client that connects during the reset is refused; every
    // short xdotool call is such a last client.
    if (!xvfb_.Start({tools.xvfb, "-displayfd", "1", "-noreset", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                     dir + "/xvfb.out", dir + "/xvfb.err"))
        return false;
    std::string number;
    // The newline tells a whole number from half of one: "1" may be the start of "12". Until the
    // server has written, ReadFile gives "" and the polling goes on.
    const bool up = WaitFor(
        [&] {
            number = ReadFile(dir + "/xvfb.out");
            return !number.empty() && number.back() == '\n';
        },
        std::chrono::seconds(10));
    if (!up) return false;
    number.pop_back();
    display_ = ":" + number;
    // Set in our own process, so it holds for the programs started from here on, and a session
    // started later replaces it.
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

DesktopSession::~DesktopSession() {
    xvfb_.Signal(SIGTERM);
    int status = 0;
    xvfb_.Wait(std::chrono::seconds(5), status);
}

// The exit code is dropped, so a failed command shows up as empty output; callers judge by what
// they can parse.
std::string DesktopSession::XDoTool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{tools_.xdotool};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv).output;
}

// The title goes into a regular expression anchored at both ends, so its special characters count
// as such. Of several matches the first id printed is taken; the result is "" when the time runs
// out.
std::string DesktopSession::FindWindow(const std::string& title, std::chrono::milliseconds timeout) const {
    std::string id;
    WaitFor(
        [&] {
            std::istringstream out(XDoTool({"search", "--onlyvisible", "--name", "^" + title + "$"}));
            return static_cast<bool>(out >> id);
        },
        timeout);
    return id;
}

bool DesktopSession::WindowSize(const std::string& window, int& width, int& height) const {
    std::istringstream out(XDoTool({"getwindowgeometry", "--shell", window}));
    std::string line;
    width = height = 0;
    // rfind at position 0 is a prefix test: for "WIDTH=800" the number starts at offset 6. A
    // missing line leaves its 0, and the result is false.
    while (std::getline(out, line)) {
        if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    return width > 0 && height > 0;
}

void DesktopSession::Click(const std::string& window, int x, int y) const {
    // --sync holds the command until the pointer has moved, so the separate click after it lands
    // on the new position.
    XDoTool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)});
    XDoTool({"click", "1"});
}

bool DesktopSession::Screenshot(const std::string& path) const {
    if (RunProcess({tools_.import, "-window", "root", path}).exitCode != 0) return false;
    // Taken at 8 bits a channel because ReadPpm accepts maxval 255 alone; "a.png" gets "a.png.ppm"
    // beside it.
    return RunProcess({tools_.import, "-window", "root", "-depth", "8", path + ".ppm"}).exitCode == 0;
}

bool DesktopSession::WindowShot(const std::string& window, const std::string& path) const {
    return RunProcess({tools_.import, "-window", window, path}).exitCode == 0;
}

int Pixels::Darkest(int x, int y, int w, int h) const {
    int darkest = 255;
    // The rectangle is clipped to the picture; one wholly outside leaves 255, the same as white.
    for (int row = std::max(0, y); row < std::min(height, y + h); ++row) {
        for (int col = std::max(0, x); col < std::min(width, x + w); ++col) {
            const unsigned char* p = &rgb[(static_cast<std::size_t>(row) * width + col) * 3];
            // Integer luma with weights that add up to 1000: pure red gives 255 * 299 / 1000 = 76.
            darkest = std::min(darkest, (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
        }
    }
    return darkest;
}

bool ReadPpm(const std::string& path, Pixels& out) {
    // P6 <width> <height> <maxval> then width*height RGB triples; no
    // comments in what ImageMagick writes.
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> out.width >> out.height >> maxval) || magic != "P6" || maxval != 255) return false;
    // Exactly one whitespace byte ends the header. Skipping more would eat pixels whose value
    // happens to be a whitespace character.
    in.get();
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size())));
}
