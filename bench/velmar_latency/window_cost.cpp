// Velmar's CPU per second at a steady frame rate, by what its window is
// doing: shown, iconified, unmapped, shown again, and with the Signals
// window open over it.
//
//   window_cost            440 frames/s
//   window_cost RATE       another rate (frames/s)
//
// Velmar runs on Xvfb against a virtual bus served here; can-frame-player
// plays a log of 0x120 frames (steering counts 1, 2, ...: every frame
// changes the steering field) at the rate for 5 s per state. The cost is the
// run time of all of Velmar's threads over the play (task/*/schedstat),
// per second of play, and the UI thread's share of it.
//
// Xvfb has no window manager, so "xdotool windowminimize" (a request to the
// window manager, WM_CHANGE_STATE) changes nothing: the row says so by its
// figure. What a window manager does to an iconified window is to unmap it;
// "xdotool windowunmap" does that, and Qt then has the window not exposed.
// "xdotool windowmap" brings it back.
#include <dirent.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "can/virtualbus/virtual_bus_server.h"
#include "connect_velmar.h"
#include "support/child_process.h"
#include "support/desktop/desktop_session.h"
#include "support/free_port.h"
#include "support/private_shm.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;

constexpr double kSeconds = 5.0;

struct RunNs {
    unsigned long long all = 0;
    unsigned long long ui = 0;  // the main thread (its task id is the process id)
};

RunNs ThreadsRunNs(pid_t pid) {
    RunNs r;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return r;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (!(in >> ns)) continue;
        r.all += ns;
        if (std::atoi(e->d_name) == pid) r.ui = ns;
    }
    closedir(dir);
    return r;
}

struct Row {
    std::string state;
    double msPerSecond = 0, uiMsPerSecond = 0;
    int playerExit = -1;
};

Row Measure(const std::string& state, const std::string& url, pid_t velmar, const std::string& log,
            const std::string& dir) {
    Row r{state};
    const RunNs before = ThreadsRunNs(velmar);
    r.playerExit = PlayPaced(CAN_FRAME_PLAYER_PATH, log, url, kSeconds, dir);
    const RunNs after = ThreadsRunNs(velmar);
    r.msPerSecond = static_cast<double>(after.all - before.all) / 1e6 / kSeconds;
    r.uiMsPerSecond = static_cast<double>(after.ui - before.ui) / 1e6 / kSeconds;
    std::this_thread::sleep_for(500ms);
    return r;
}

std::vector<Row> MeasureStates(int port, double rate, const std::string& dir, std::string& note) {
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port) + "/can0";
    std::vector<Row> rows;
    DesktopSession desktop;
    if (!desktop.Start({XVFB_PATH, XDOTOOL_PATH, IMPORT_PATH}, dir)) {
        note = "not measured: no Xvfb";
        return rows;
    }
    Child velmar;
    velmar.Start({VELMAR_PATH}, dir + "/velmar.out", dir + "/velmar.err", {"VELMAR_CAN_DEVICE=virtualcan:" + url});
    HeldRecord record;
    if (const std::string why = ConnectVelmar(desktop, record); !why.empty()) {
        note = "not measured: " + why;
        velmar.Stop(SIGTERM, 5s);
        return rows;
    }
    const std::string window = desktop.FindWindow("Velmar", 10s);
    const std::string log = WritePacedLog(dir + "/paced.log", rate, kSeconds);
    std::this_thread::sleep_for(300ms);
    const pid_t pid = velmar.Pid();
    {
        const RunNs before = ThreadsRunNs(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kSeconds * 1000)));
        const RunNs after = ThreadsRunNs(pid);
        rows.push_back({"no frames, window shown", static_cast<double>(after.all - before.all) / 1e6 / kSeconds,
                        static_cast<double>(after.ui - before.ui) / 1e6 / kSeconds, 0});
    }
    rows.push_back(Measure("window shown", url, pid, log, dir));
    desktop.XDoTool({"windowminimize", window});
    rows.push_back(Measure("xdotool windowminimize (no WM)", url, pid, log, dir));
    desktop.XDoTool({"windowunmap", "--sync", window});
    rows.push_back(Measure("xdotool windowunmap (iconified)", url, pid, log, dir));
    desktop.XDoTool({"windowmap", "--sync", window});
    std::this_thread::sleep_for(300ms);
    rows.push_back(Measure("window shown again", url, pid, log, dir));
    // The Signals window: the context menu's last entry.
    int width = 0, height = 0;
    desktop.WindowSize(window, width, height);
    desktop.XDoTool({"mousemove", "--window", window, "--sync", std::to_string(width / 2), std::to_string(height / 3)});
    desktop.XDoTool({"click", "3"});
    std::this_thread::sleep_for(400ms);
    desktop.XDoTool({"key", "Up", "Return"});
    if (!desktop.FindWindow("Velmar signals", 5s).empty())
        rows.push_back(Measure("Signals window open too", url, pid, log, dir));
    else
        note = "no Signals window came up";
    velmar.Stop(SIGTERM, 5s);
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    EnterPrivateShm(argv);  // the record Velmar makes here is nobody else's
    const double rate = argc > 1 ? std::atof(argv[1]) : 440.0;
    unsetenv("QT_QPA_PLATFORM");
    QCoreApplication app(argc, argv);
    VirtualBusServer server;
    const int port = ServeVirtualBus(server);
    if (port == 0) return 1;
    const std::string dir = TestDir("window-cost");
    std::vector<Row> rows;
    std::string note;
    std::thread measuring([&] {
        rows = MeasureStates(port, rate, dir, note);
        QMetaObject::invokeMethod(&app, [&app] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    measuring.join();
    std::printf("Velmar's CPU at %.0f frames/s, %.0f s per state (ms of CPU per second)\n", rate, kSeconds);
    std::printf("%-36s %10s %10s  %s\n", "state", "all", "UI thread", "player exit");
    for (const Row& r : rows)
        std::printf("%-36s %10.1f %10.1f  %d\n", r.state.c_str(), r.msPerSecond, r.uiMsPerSecond, r.playerExit);
    if (!note.empty()) std::printf("%s\n", note.c_str());
    return rows.empty() ? 1 : 0;
}
