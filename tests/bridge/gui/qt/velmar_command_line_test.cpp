// Velmar's command line through the shipped program, with no display at
// all (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM): --help and
// --version answer on the terminal and open no window; a wrong word is one
// line on stderr and exit status 2. Qt's own options for graphical programs
// still pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace {

struct VelmarRun {
    int exitCode = -1;
    int signal = 0;
    std::string out, err;
};

// Velmar without a display; its stdout and its stderr (two runs: it says
// the same each time). A Velmar that opened its dialog instead would never
// end: timeout ends it (a failure, not a measure of speed).
VelmarRun Velmar(const std::vector<std::string>& args) {
    auto run = [&](const char* redirect) {
        std::vector<std::string> argv = {
            "/bin/sh", "-c", std::string("exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout -s KILL 120 \"$@\" ") + redirect,
            "sh", VELMAR_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv);
    };
    const ProcessResult out = run("2>/dev/null"), err = run("2>&1 >/dev/null");
    return {out.exitCode, out.signal, out.output, err.output};
}

TEST(VelmarCommandLine, HelpAndVersionAnswerWithoutADisplay) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"-platform", "offscreen", "--help"}, {"-style=fusion", "-reverse", "-h"}}) {
        const VelmarRun r = Velmar(args);
        EXPECT_EQ(r.exitCode, 0) << args.back() << " signal " << r.signal << ": " << r.err;
        EXPECT_EQ(r.out.rfind("Usage: Velmar ", 0), 0u) << r.out;
        for (const char* listed : {"--help", "--version", "VELMAR_CAN_DEVICE", "-platform"})
            EXPECT_NE(r.out.find(listed), std::string::npos) << listed;
        EXPECT_EQ(r.err, "");
    }
    const VelmarRun version = Velmar({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "Velmar " VELMAR_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST(VelmarCommandLine, AWrongWordIsOneLineAndExitStatusTwo) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } wrong[] = {
        {{"--bogus"}, "'--bogus' is not an option"},
        {{"-x"}, "'-x' is not an option"},
        {{"--help=yes"}, "'--help=yes' is not an option"},
        {{"record.txt"}, "takes no operand ('record.txt')"},
        {{"-platform"}, "-platform needs a value"},
        {{"-style", "fusion", "--bogus", "--help"}, "'--bogus' is not an option"},
    };
    for (const auto& w : wrong) {
        const VelmarRun r = Velmar(w.args);
        EXPECT_EQ(r.exitCode, 2) << w.error << " signal " << r.signal;
        EXPECT_EQ(r.out, "") << w.error;
        EXPECT_EQ(r.err, std::string("Velmar: ") + w.error + "; try 'Velmar --help'\n");
    }
}

}  // namespace
