// A throw-away X display (Xvfb) with the shipped Velmar on it, driven with
// xdotool as a person would drive it, for the end-to-end test and the bench.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"

struct DesktopTools {
    std::string xvfb, xdotool, import;
};

class DesktopSession {
public:
    // Starts Xvfb on a display of its choosing (it tells which on a pipe,
    // -displayfd: nothing here guesses a free display number); false when
    // it could not.
    bool Start(const DesktopTools& tools, const std::string& dir);
    const std::string& Display() const { return display_; }

    // Runs xdotool with `args` on this display; its standard output.
    std::string XDoTool(const std::vector<std::string>& args) const;
    // The X window id of the top-level window titled exactly `title`, or "".
    std::string FindWindow(const std::string& title, std::chrono::milliseconds timeout) const;
    // Client size of a window.
    bool WindowSize(const std::string& window, int& width, int& height) const;
    void Click(const std::string& window, int x, int y) const;
    // A screenshot of the whole screen, as PNG (`path`) and as PPM pixels.
    bool Screenshot(const std::string& path) const;
    // A screenshot of one window, as PNG.
    bool WindowShot(const std::string& window, const std::string& path) const;
    // Sends `signal` to the X server (SIGSTOP / SIGCONT: a display that stalls).
    void SignalDisplay(int signal) const { xvfb_.Signal(signal); }

    ~DesktopSession();

private:
    DesktopTools tools_;
    std::string dir_;
    std::string display_;
    Child xvfb_;
};

// An RGB image read from a binary PPM (P6) file.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // The darkest grey level (0..255) in a rectangle.
    int Darkest(int x, int y, int w, int h) const;
};
bool ReadPpm(const std::string& path, Pixels& out);
