// CPU time per frame of the readers of Qt's virtual CAN bus, side by side in
// one run, each against the floor of this transport on this machine: a bare
// reader, a plain TCP client that reads the bus's lines and counts them.
//
//   receive_cost                 440 and 4,500 frames/s
//   receive_cost RATE...         only these rates (frames/s)
//   receive_cost bare PORT       (the bare reader process)
//
// This process serves the bus (VirtualBusServer). can-frame-player plays a
// log of 0x120 frames paced at the rate, for 5 seconds, to one reader at a
// time: the bare reader, `can-frame-player capture --out /dev/null`, and
// Velmar with its window live on Xvfb (connected by a click on Connect CAN),
// once with its built-in table and once with a vehicle profile that reads
// the same frames.
// A reader's cost is its user + system CPU time from /proc over the run,
// divided by the frames sent: the run time of all its threads in
// nanoseconds (task/*/schedstat), as utime + stime in clock ticks (10 ms, a
// step of 4.5 us per frame at 440 frames/s for 5 s) is too coarse here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "app/dialog_template.h"
#include "app/resource.h"
#include "can/virtualbus/virtual_bus_server.h"
#include "shared_record/shared_record.h"
#include "steering_marks.h"
#include "thread_run_time.h"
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

// Joins bus can0 and counts the lines that come; after each quiet half
// second it prints the count so far.
int BareReader(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    const char join[] = "connect:can0\n";
    if (write(fd, join, sizeof join - 1) != static_cast<ssize_t>(sizeof join - 1)) return 1;
    unsigned long long lines = 0, printed = 0;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 500) == 0) {
            if (lines != printed) std::printf("%llu\n", lines), std::fflush(stdout), printed = lines;
            continue;
        }
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return n == 0 ? 0 : 1;
        for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Run {
    double rate = 0;
    int frames = 0;
    double cpuUsPerFrame = 0;
    int playerExit = -1;
    std::map<std::string, double> threadUsPerFrame;  // the threads that ran, by name (and id)
};

Run Measure(const std::string& url, pid_t reader, double rate, const std::string& dir) {
    Run r;
    r.rate = rate;
    r.frames = static_cast<int>(rate * kSeconds);
    const std::string log =
        WritePacedLog(dir + "/paced-" + std::to_string(static_cast<int>(rate)) + ".log", rate, kSeconds);
    const std::map<std::string, unsigned long long> threadsBefore = ThreadsRunNs(reader);
    const double before = ThreadsCpuUs(threadsBefore, reader);
    r.playerExit = PlayPaced(CAN_FRAME_PLAYER_PATH, log, url, kSeconds, dir);
    std::this_thread::sleep_for(700ms);  // what is still queued in the reader comes out
    const std::map<std::string, unsigned long long> threadsAfter = ThreadsRunNs(reader);
    r.cpuUsPerFrame = (ThreadsCpuUs(threadsAfter, reader) - before) / r.frames;
    for (const auto& [name, runNs] : threadsAfter) {
        const auto was = threadsBefore.find(name);
        const double us = static_cast<double>(runNs - (was == threadsBefore.end() ? 0 : was->second)) / 1000.0;
        if (us > 0) r.threadUsPerFrame[name] = us / r.frames;
    }
    std::remove(log.c_str());
    return r;
}

struct Reader {
    std::string name;
    std::vector<Run> runs;
    std::string note;
};

std::vector<Run> MeasureAll(const std::string& url, pid_t reader, const std::vector<double>& rates,
                            const std::string& dir) {
    std::vector<Run> runs;
    for (double rate : rates) runs.push_back(Measure(url, reader, rate, dir));
    return runs;
}

std::string LastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const std::size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

std::vector<Reader> MeasureReaders(const std::string& self, int port, const std::vector<double>& rates,
                                   const std::string& dir) {
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port) + "/can0";
    std::vector<Reader> readers;

    {
        Child bare;
        bare.Start({self, "bare", std::to_string(port)}, dir + "/bare.out", "");
        std::this_thread::sleep_for(300ms);
        Reader r{"bare reader (TCP lines, counted)", MeasureAll(url, bare.Pid(), rates, dir), ""};
        bare.Stop(SIGTERM, 2s);
        r.note = "counted " + LastLine(ReadAll(dir + "/bare.out")) + " lines";
        readers.push_back(r);
    }
    {
        Child capture;
        capture.Start({CAN_FRAME_PLAYER_PATH, "capture", "--device", "virtualcan:" + url, "--out", "/dev/null"},
                      dir + "/capture.out", dir + "/capture.err");
        WaitFor([&] { return ReadAll(dir + "/capture.err").find("capturing") != std::string::npos; }, 10s);
        Reader r{"can-frame-player capture --out /dev/null", MeasureAll(url, capture.Pid(), rates, dir), ""};
        capture.Stop(SIGINT, 5s);
        r.note = LastLine(ReadAll(dir + "/capture.out"));
        readers.push_back(r);
    }
    // Velmar twice: with its built-in table, and with a vehicle profile
    // that reads the same 0x120 frames (steering and palstance, the same
    // bits and scales) through the compiled lookup.
    const std::string profile = dir + "/bench.profile";
    std::ofstream(dir + "/bench.dbc") << "VERSION \"\"\nBU_: Car\n"
                                         "BO_ 288 Steering: 8 Car\n"
                                         " SG_ Angle : 0|16@1- (0.1,0) [-780|780] \"deg\" Vector__XXX\n"
                                         " SG_ Rate : 16|16@1- (1,0) [0|0] \"deg/s\" Vector__XXX\n"
                                         "BO_ 633 Pedals: 8 Car\n"
                                         " SG_ Gas : 0|8@1+ (0.392,0) [0|100] \"\" Vector__XXX\n"
                                         " SG_ Brake : 8|8@1+ (0.1,0) [0|25] \"\" Vector__XXX\n";
    std::ofstream(profile) << "dbc = bench.dbc\nsteering = Steering.Angle\nsteering-full-scale = 780\n"
                              "palstance = Steering.Rate\nthrottle = Pedals.Gas\nthrottle-full-scale = 3\n"
                              "brake = Pedals.Brake\nbrake-full-scale = 15\n";
    const auto velmar = [&](const std::string& name, std::vector<std::string> env) {
        DesktopSession desktop;
        Reader r{name, {}, ""};
        if (!desktop.Start({XVFB_PATH, XDOTOOL_PATH, IMPORT_PATH}, dir)) {
            r.note = "not measured: no Xvfb";
            readers.push_back(r);
            return;
        }
        Child velmar;
        env.push_back("VELMAR_CAN_DEVICE=virtualcan:" + url);
        velmar.Start({VELMAR_PATH}, dir + "/velmar.out", dir + "/velmar.err", env);
        HeldRecord record;
        if (const std::string why = ConnectVelmar(desktop, record); !why.empty()) {
            r.note = "not measured: " + why;
        } else {
            std::this_thread::sleep_for(300ms);
            r.runs = MeasureAll(url, velmar.Pid(), rates, dir);
        }
        velmar.Stop(SIGTERM, 5s);
        readers.push_back(r);
    };
    velmar("Velmar, window live on Xvfb", {});
    velmar("Velmar with a vehicle profile, on Xvfb", {"VELMAR_VEHICLE_PROFILE=" + profile});
    return readers;
}

void Print(const std::vector<Reader>& readers, const std::vector<double>& rates) {
    std::printf("CPU per frame of a reader of the virtual bus, %.0f s per rate; ratio to the bare reader\n", kSeconds);
    std::printf("%-42s", "reader");
    for (double rate : rates) std::printf(" %10.0f/s  ratio", rate);
    std::printf("  (player exits)\n");
    const std::vector<Run>& floor = readers.front().runs;
    for (const Reader& r : readers) {
        std::printf("%-42s", r.name.c_str());
        std::string exits;
        for (std::size_t i = 0; i < r.runs.size(); ++i) {
            const double f = i < floor.size() ? floor[i].cpuUsPerFrame : 0;
            std::printf(" %8.2f us  %5.2f", r.runs[i].cpuUsPerFrame, f > 0 ? r.runs[i].cpuUsPerFrame / f : 0.0);
            exits += " " + std::to_string(r.runs[i].playerExit);
        }
        std::printf("  (%s)  %s\n", exits.c_str() + (exits.empty() ? 0 : 1), r.note.c_str());
    }
    std::printf("\nby thread, us per frame\n");
    for (const Reader& r : readers) {
        if (r.runs.empty()) continue;
        std::printf("%s\n", r.name.c_str());
        std::map<std::string, std::vector<double>> rows;
        for (std::size_t i = 0; i < r.runs.size(); ++i)
            for (const auto& [name, us] : r.runs[i].threadUsPerFrame) {
                std::vector<double>& row = rows[name];
                row.resize(r.runs.size());
                row[i] = us;
            }
        for (const auto& [name, row] : rows) {
            std::printf("  %-40s", name.c_str());
            for (double us : row) std::printf(" %8.2f us       ", us);
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    EnterPrivateShm(argv);  // the record Velmar makes here is nobody else's
    if (argc == 3 && std::strcmp(argv[1], "bare") == 0) return BareReader(std::atoi(argv[2]));

    std::vector<double> rates;
    for (int i = 1; i < argc; ++i) rates.push_back(std::atof(argv[i]));
    if (rates.empty()) rates = {440, 4500};
    unsetenv("QT_QPA_PLATFORM");

    QCoreApplication app(argc, argv);
    VirtualBusServer server;
    const int port = ServeVirtualBus(server);
    if (port == 0) return 1;
    const std::string dir = TestDir("receive-cost");
    std::vector<Reader> readers;
    std::thread measuring([&] {
        readers = MeasureReaders(argv[0], port, rates, dir);
        QMetaObject::invokeMethod(&app, [&app] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    measuring.join();
    Print(readers, rates);
    return 0;
}
