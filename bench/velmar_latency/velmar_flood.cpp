// Velmar under a flood of the virtual CAN bus: can-frame-player plays a log
// --fast --loop for the whole run while a second writer puts 100 steering
// frames/s on the bus (each with a SteeringAngle of its own, as in
// velmar_latency). Printed every 10 s and at the end: Velmar's resident
// memory, and the lag from a steering frame's write to its value in the
// shared record (the newest frames must come through within a bounded lag,
// never behind a growing backlog).
//
//   velmar_flood [SECONDS] [server|client|both]     default: 300 both
//
// server: Velmar starts first and so serves the bus; client: a capture to
// /dev/null serves it and Velmar joins.
#include <time.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_run.h"
#include "app/dialog_template.h"
#include "app/resource.h"
#include "shared_record/shared_record.h"
#include "connect_velmar.h"
#include "steering_marks.h"
#include "support/child_process.h"
#include "support/desktop/desktop_session.h"
#include "support/free_port.h"
#include "support/private_shm.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;

constexpr double kMarkerRate = 100;

// Frames Velmar reads but that do not move the steering.
std::string WriteFloodLog(const std::string& dir) {
    const std::string path = dir + "/flood.log";
    std::ofstream out(path);
    for (int i = 0; i < 1000; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "(%d.%06d) can0 500#%016X\n", 1 + i / 1000, (i % 1000) * 1000, i);
        out << line;
    }
    return path;
}

struct Result {
    long maxRssKb = 0, endRssKb = 0;
    double endLagMs = 0, maxLagMs = 0;
    int markers = 0, seen = 0;
};

Result Run(bool velmarServes, double seconds, const std::string& dir, DesktopSession& desktop) {
    Result r;
    const std::string url = "tcp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/can0";
    const std::string device = "virtualcan:" + url;
    setenv("VELMAR_CAN_DEVICE", device.c_str(), 1);
    Child server, velmar, flood, writer;
    if (!velmarServes) {
        server.Start({CAN_FRAME_PLAYER_PATH, "capture", "--device", device, "--out", "/dev/null"}, dir + "/server.out",
                     dir + "/server.err");
        WaitFor([&] { return ReadFile(dir + "/server.err").find("capturing") != std::string::npos; }, 5s);
    }
    velmar.Start({VELMAR_PATH}, dir + "/velmar.out", dir + "/velmar.err");
    HeldRecord record;
    if (const std::string why = ConnectVelmar(desktop, record); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return r;
    }
    const TShareMsg* view = record.View();
    std::this_thread::sleep_for(500ms);

    flood.Start({CAN_FRAME_PLAYER_PATH, "play", WriteFloodLog(dir), "--device", device, "--fast", "--loop"},
                dir + "/flood.out", dir + "/flood.err");
    const int markers = static_cast<int>(kMarkerRate * seconds);
    const int base = velmarServes ? 1 : -32768;
    SteeringWatch watch(view, base, markers);
    const std::string sentPath = dir + "/sent.bin";
    writer.Start({VELMAR_LATENCY_PATH, "write", url, std::to_string(kMarkerRate), std::to_string(seconds),
                  std::to_string(base), sentPath},
                 dir + "/writer.out", dir + "/writer.err");
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    while (!writer.Wait(10s, status)) {
        const long rss = RssKb(velmar.Pid());
        r.maxRssKb = std::max(r.maxRssKb, rss);
        std::printf("  %4.0f s  Velmar RSS %6.1f MB\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), rss / 1024.0);
        std::fflush(stdout);
    }
    r.endRssKb = RssKb(velmar.Pid());
    r.maxRssKb = std::max(r.maxRssKb, r.endRssKb);
    std::this_thread::sleep_for(500ms);
    const std::vector<std::int64_t>& seenAt = watch.Stop();
    flood.Signal(SIGTERM);
    flood.Wait(5s, status);
    std::printf("  flood: %s", ReadFile(dir + "/flood.out").c_str());

    const std::vector<std::int64_t> sent = ReadSendTimes(sentPath, markers);
    std::vector<double> endLags;
    r.markers = markers;
    for (int k = 0; k < markers; ++k) {
        if (seenAt[k] == 0 || sent[k] == 0) continue;
        const double lagMs = (seenAt[k] - sent[k]) / 1e6;
        ++r.seen;
        r.maxLagMs = std::max(r.maxLagMs, lagMs);
        if (k >= markers - static_cast<int>(kMarkerRate * 10)) endLags.push_back(lagMs);  // the last 10 s
    }
    if (!endLags.empty()) r.endLagMs = *std::max_element(endLags.begin(), endLags.end());
    velmar.Signal(SIGTERM);
    velmar.Wait(5s, status);
    server.Signal(SIGTERM);
    server.Wait(5s, status);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    EnterPrivateShm(argv);  // the record Velmar makes here is nobody else's
    const double seconds = argc > 1 ? std::atof(argv[1]) : 300;
    const std::string mode = argc > 2 ? argv[2] : "both";
    const std::string dir = TestDir();
    DesktopSession desktop;
    if (!desktop.Start({XVFB_PATH, XDOTOOL_PATH, IMPORT_PATH}, dir)) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    unsetenv("QT_QPA_PLATFORM");
    for (const bool velmarServes : {true, false}) {
        if ((velmarServes && mode == "client") || (!velmarServes && mode == "server")) continue;
        std::printf("Velmar as %s of the virtual bus, flood (--fast --loop) + %0.f steering frames/s, %.0f s\n",
                    velmarServes ? "server" : "client", kMarkerRate, seconds);
        std::fflush(stdout);
        const Result r = Run(velmarServes, seconds, dir, desktop);
        std::printf("  RSS max %.1f MB, at the end %.1f MB; steering frames seen %d of %d; "
                    "lag max %.1f ms, in the last 10 s max %.1f ms\n",
                    r.maxRssKb / 1024.0, r.endRssKb / 1024.0, r.seen, r.markers, r.maxLagMs, r.endLagMs);
        std::fflush(stdout);
    }
    return 0;
}
