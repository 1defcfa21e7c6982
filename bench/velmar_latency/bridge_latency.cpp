// Bridges side by side, each run the same way: frame write on Qt's virtual
// CAN bus -> new value in the shared record, and CPU per frame.
//
//   bridge_latency                    440, 1,000 and 4,500 frames/s, 3 s each
//   bridge_latency RATE...            only these rates (frames/s)
//   bridge_latency --rounds N [RATE...]   N rounds, then each figure's median
//                                     and range over them (this machine's
//                                     wakes cost more or less from one
//                                     minute to the next)
//   bridge_latency bare PORT          (the bare reader process)
//   bridge_latency write PORT RATE SECONDS BASE OUT   (the writer process)
//
// This process serves the bus (VirtualBusServer) and polls the record
// without pause from a thread of its own. The bridges, one at a time:
//   - a bare reader: a plain TCP client of the bus that parses each line,
//     decodes steering, throttle and brake and rewrites the record after
//     every frame; no window, no thread but its own (the floor);
//   - the shipped Velmar with its window live on Xvfb, connected by a click
//     on Connect CAN, with each reader pacing (VELMAR_READER_PACING), and
//     once more with immediate pacing and the window iconified;
//   - with python-can, a Python bridge of some 60 lines (python_bridge.py).
// A writer process (a plain TCP client) sends 0x120 frames whose steering
// count runs BASE, BASE+1, ..., noting CLOCK_MONOTONIC before each write. A
// frame's latency runs from its write to the first appearance of its value,
// or of a later frame's, in the record; a frame after which no value ever
// appears is lost. A bridge's cost is the run time of all its threads
// (task/*/schedstat) over the run, divided by the frames sent. Before each
// run, probe frames are sent until the bridge has put one into the record:
// it is connected and has the record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_run.h"
#include "can/virtualbus/line/virtual_bus_line.h"
#include "can/virtualbus/virtual_bus_server.h"
#include "connect_velmar.h"
#include "shared_record/shared_record.h"
#include "steering_marks.h"
#include "support/child_process.h"
#include "support/desktop/desktop_session.h"
#include "support/free_port.h"
#include "support/private_shm.h"
#include "support/test_dir.h"
#include "support/wait_for.h"
#include "thread_run_time.h"

namespace {

using namespace std::chrono_literals;

constexpr double kSeconds = 3.0;

int JoinBus(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const char join[] = "connect:can0\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        send(fd, join, sizeof join - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof join - 1)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string SteeringLine(int count) {
    CanFrame frame;
    frame.id = 0x120;
    frame.dlc = 8;
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(count));
    frame.data[0] = static_cast<std::uint8_t>(raw & 0xFF);
    frame.data[1] = static_cast<std::uint8_t>(raw >> 8);
    return FormatVirtualBusFrame(0, frame);
}

// The floor: lines off the socket, decoded and published one by one.
int BareReader(int port) {
    const int fd = JoinBus(port);
    if (fd < 0) return 1;
    const SharedRecord record = CreateSharedRecord();
    if (record.view == nullptr) return 2;
    float steering = 0, throttle = 0, brake = 0;
    std::string pending;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return n == 0 ? 0 : 3;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            CanFrame f;
            if (!ParseVirtualBusFrame(std::string_view(pending).substr(start, nl - start), f)) continue;
            if (f.id == 0x120 && f.dlc >= 2)
                steering = static_cast<float>(static_cast<std::int16_t>(f.data[0] | f.data[1] << 8) * 0.1);
            else if (f.id == 0x279 && f.dlc >= 1)
                throttle = static_cast<float>(f.data[0] * 0.392);
            else if (f.id == 0x28C && f.dlc >= 2)
                brake = static_cast<float>(f.data[1] * 0.1);
            PublishDrivingInputs(record.view, steering, throttle, brake);
        }
        pending.erase(0, start);
    }
}

int Writer(int argc, char** argv) {
    if (argc != 7) return 2;
    const int port = std::atoi(argv[2]);
    const double rate = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);
    const int base = std::atoi(argv[5]);
    const int fd = JoinBus(port);
    if (fd < 0) return 3;
    std::this_thread::sleep_for(200ms);
    const int frames = static_cast<int>(rate * seconds);
    std::vector<std::int64_t> sent(frames);
    std::vector<std::string> lines(frames);
    for (int k = 0; k < frames; ++k) lines[k] = SteeringLine(base + k);
    int failed = 0;
    const auto period = static_cast<std::int64_t>(1e9 / rate);
    const std::int64_t start = NowNs() + 1000000;
    for (int k = 0; k < frames; ++k) {
        const std::int64_t due = start + k * period;
        while (NowNs() < due - 100000) std::this_thread::sleep_for(50us);
        while (NowNs() < due) {
        }
        sent[k] = NowNs();
        if (send(fd, lines[k].data(), lines[k].size(), MSG_NOSIGNAL) != static_cast<ssize_t>(lines[k].size()))
            ++failed;
    }
    std::this_thread::sleep_for(300ms);
    close(fd);
    WriteSendTimes(argv[6], sent);
    std::fprintf(stderr, "writer: %d frames, %d writes failed\n", frames, failed);
    return failed == 0 ? 0 : 4;
}

struct Figures {
    double rate = 0;
    int frames = 0, seen = 0;
    double p50Us = 0, p99Us = 0, maxUs = 0;
    double cpuUsPerFrame = 0;
    std::map<std::string, double> threadUsPerFrame;  // by thread name: where the time went
    std::string failure;  // why the run says nothing
};

// The record as this process polls it, held across bridges (a bridge that
// comes next joins it).
struct Poller {
    const TShareMsg* view = nullptr;
    bool Open() {
        if (view != nullptr) return true;
        WaitFor([&] { return (view = MapForReading()) != nullptr; }, 10s);
        return view != nullptr;
    }
    const TShareMsg* MapForReading() {
        const SharedRecordHandle h = OpenSharedRecordForReading();
        if (h.status != ShmStatus::Ok) return nullptr;
        const TShareMsg* v = MapSharedRecordForReading(h.handle);
        if (v == nullptr) CloseSharedRecord(h.handle);
        else handle = h.handle;
        return v;
    }
    MappingHandle handle = 0;
    ~Poller() {
        UnmapSharedRecord(view);
        CloseSharedRecord(handle);
    }
};

// Probe frames (counts 20000 and up, which no run sends) until one shows in
// the record: the bridge reads the bus and writes the record.
bool Probe(int port, Poller& poller, int& probe) {
    const int fd = JoinBus(port);
    if (fd < 0) return false;
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        const std::string line = SteeringLine(20000 + probe % 10000);
        const std::uint32_t want = Bits(AngleFor(20000 + probe % 10000));
        ++probe;
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) break;
        for (int j = 0; j < 50 && !seen; ++j) {
            if (poller.Open() && Bits(share_msg::LoadField(poller.view->SteeringAngle)) == want) seen = true;
            else std::this_thread::sleep_for(1ms);
        }
    }
    close(fd);
    return seen;
}

Figures Measure(const std::string& self, int port, Poller& poller, pid_t bridge, double rate, int base,
                const std::string& dir) {
    Figures f;
    f.rate = rate;
    const std::string out = dir + "/sent.bin";
    const int frames = static_cast<int>(rate * kSeconds);
    f.frames = frames;
    SteeringWatch watch(poller.view, base, frames);
    const std::map<std::string, unsigned long long> threadsBefore = ThreadsRunNs(bridge);
    const double before = ThreadsCpuUs(threadsBefore, bridge);
    Child writer;
    writer.Start({self, "write", std::to_string(port), std::to_string(rate), std::to_string(kSeconds),
                  std::to_string(base), out},
                 dir + "/writer.out", dir + "/writer.err");
    int status = -1;
    if (!writer.Wait(std::chrono::milliseconds(static_cast<int>(kSeconds * 1000) + 20000), status))
        status = writer.Stop(SIGKILL, 1s);
    std::this_thread::sleep_for(1s);  // what is still queued in the bridge comes out
    const std::vector<std::int64_t>& seenAt = watch.Stop();
    const std::map<std::string, unsigned long long> threadsAfter = ThreadsRunNs(bridge);
    f.cpuUsPerFrame = (ThreadsCpuUs(threadsAfter, bridge) - before) / std::max(frames, 1);
    for (const auto& [name, runNs] : threadsAfter) {
        const auto was = threadsBefore.find(name);
        const double us = static_cast<double>(runNs - (was == threadsBefore.end() ? 0 : was->second)) / 1000.0;
        if (us > 0) f.threadUsPerFrame[name] = us / std::max(frames, 1);
    }
    if (status != 0) {
        std::ifstream err(dir + "/writer.err");
        f.failure = "writer exit " + std::to_string(status) + ": " +
                    std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        return f;
    }
    const std::vector<std::int64_t> sent = ReadSendTimes(out, frames);
    std::vector<double> lat;
    std::int64_t reached = 0;
    for (int k = frames - 1; k >= 0; --k) {
        if (seenAt[k] != 0 && (reached == 0 || seenAt[k] < reached)) reached = seenAt[k];
        if (reached != 0) lat.push_back(static_cast<double>(reached - sent[k]) / 1000.0);
    }
    f.seen = static_cast<int>(lat.size());
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        f.p50Us = lat[lat.size() / 2];
        f.p99Us = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
        f.maxUs = lat.back();
    }
    return f;
}

struct Bridge {
    std::string name;
    std::vector<Figures> runs;
    std::string note;  // why it was not measured, or skipped
    bool failed = false;
};

std::string PythonWithCan() {
    for (const char* python : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        const std::string probe = std::string(python) + " -c 'import can' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return python;
    }
    return std::string();
}

std::vector<Bridge> MeasureBridges(const std::string& self, int port, const std::vector<double>& rates,
                                   const std::string& dir) {
    std::vector<Bridge> bridges;
    Poller poller;
    int base = 1, probe = 0;
    const auto runAll = [&](Bridge& b, pid_t pid) {
        for (double rate : rates) {
            if (!Probe(port, poller, probe)) {
                b.note = "no probe frame reached the record";
                b.failed = true;
                return;
            }
            b.runs.push_back(Measure(self, port, poller, pid, rate, base, dir));
            if (!b.runs.back().failure.empty()) b.failed = true;
            base = base > 0 ? -32768 : 1;  // the next run's values differ from this one's
        }
    };

    {
        Bridge b;
        b.name = "bare reader (C++, TCP lines -> record)";
        Child bare;
        bare.Start({self, "bare", std::to_string(port)}, dir + "/bare.out", dir + "/bare.err");
        runAll(b, bare.Pid());
        bare.Stop(SIGTERM, 2s);
        bridges.push_back(b);
    }
    {
        DesktopSession desktop;
        const bool display = desktop.Start({XVFB_PATH, XDOTOOL_PATH, IMPORT_PATH}, dir);
        // The window costs the same CPU a second at any rate (its fields
        // are refreshed 20 times a second); iconified it costs next to
        // nothing, which leaves what the bridge itself costs per frame.
        struct Variant {
            const char* pacing;
            bool iconified;
        };
        for (const Variant v : {Variant{"batches", false}, Variant{"immediate", false}, Variant{"immediate", true}}) {
            const std::string pacing = v.pacing;
            Bridge b;
            b.name = std::string("Velmar, window ") + (v.iconified ? "iconified" : "on Xvfb") + ", pacing " + pacing;
            if (!display) {
                b.note = "not measured: no Xvfb";
                b.failed = true;
                bridges.push_back(b);
                continue;
            }
            Child velmar;
            const std::string out = dir + "/velmar-" + pacing + (v.iconified ? "-iconified" : "");
            velmar.Start({VELMAR_PATH}, out + ".out", out + ".err",
                         {"VELMAR_CAN_DEVICE=virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0",
                          "VELMAR_READER_PACING=" + pacing, "XDG_CONFIG_HOME=" + dir});
            HeldRecord connected;
            if (const std::string why = ConnectVelmar(desktop, connected); !why.empty()) {
                b.note = "not measured: " + why;
                b.failed = true;
            } else {
                // With no window manager on Xvfb, iconifying is unmapping
                // (what a window manager does to an iconified window).
                if (v.iconified) desktop.XDoTool({"windowunmap", "--sync", desktop.FindWindow("Velmar", 10s)});
                runAll(b, velmar.Pid());
            }
            velmar.Stop(SIGTERM, 5s);
            bridges.push_back(b);
        }
    }
    {
        Bridge b;
        b.name = "Python bridge (python-can, no window)";
        const std::string python = PythonWithCan();
        if (python.empty()) {
            b.note = "skipped: no python3 with python-can (Debian: python3-can)";
        } else {
            Child py;
            py.Start({python, PYTHON_BRIDGE_PATH, std::to_string(port)}, dir + "/python.out", dir + "/python.err");
            runAll(b, py.Pid());
            py.Stop(SIGTERM, 2s);
        }
        bridges.push_back(b);
    }
    return bridges;
}

void Print(const std::vector<Bridge>& bridges) {
    std::printf("frame write (other process, virtual bus) -> new value in the shared record; %.0f s per rate\n",
                kSeconds);
    std::printf("ratios: to the bare reader at the same rate\n");
    std::printf("%-44s %9s %7s %6s %10s %10s %10s %8s %11s %8s\n", "bridge", "frames/s", "sent", "lost", "p50 us",
                "p99 us", "max us", "p99 x", "cpu us/fr", "cpu x");
    const std::vector<Figures>& floor = bridges.front().runs;
    for (const Bridge& b : bridges) {
        if (b.runs.empty()) std::printf("%-44s %s\n", b.name.c_str(), b.note.c_str());
        for (std::size_t i = 0; i < b.runs.size(); ++i) {
            const Figures& f = b.runs[i];
            if (!f.failure.empty()) {
                std::printf("%-44s %9.0f %s\n", b.name.c_str(), f.rate, f.failure.c_str());
                continue;
            }
            const bool base = i < floor.size() && floor[i].p99Us > 0 && floor[i].cpuUsPerFrame > 0;
            std::printf("%-44s %9.0f %7d %6d %10.1f %10.1f %10.1f %8.2f %11.2f %8.2f\n", b.name.c_str(), f.rate,
                        f.frames, f.frames - f.seen, f.p50Us, f.p99Us, f.maxUs, base ? f.p99Us / floor[i].p99Us : 0.0,
                        f.cpuUsPerFrame, base ? f.cpuUsPerFrame / floor[i].cpuUsPerFrame : 0.0);
        }
        if (!b.runs.empty() && !b.note.empty()) std::printf("%-44s %s\n", "", b.note.c_str());
    }
    std::printf("\nby thread, us per frame at each rate\n");
    for (const Bridge& b : bridges) {
        std::map<std::string, std::vector<double>> rows;
        for (std::size_t i = 0; i < b.runs.size(); ++i)
            for (const auto& [name, us] : b.runs[i].threadUsPerFrame) {
                std::vector<double>& row = rows[name];
                row.resize(b.runs.size());
                row[i] = us;
            }
        if (rows.empty()) continue;
        std::printf("%s\n", b.name.c_str());
        for (const auto& [name, row] : rows) {
            std::printf("  %-24s", name.c_str());
            for (double us : row) std::printf(" %9.2f", us);
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Over the rounds, bridge by bridge and rate by rate: the medians of p99 and
// of CPU per frame, and each one's ratio to the bare reader of its own round
// (median, smallest, largest).
void PrintRounds(const std::vector<std::vector<Bridge>>& rounds) {
    if (rounds.size() < 2) return;
    std::printf("\nover %zu rounds: median (smallest-largest)\n", rounds.size());
    std::printf("%-44s %9s %10s %20s %11s %20s\n", "bridge", "frames/s", "p99 us", "p99 x", "cpu us/fr", "cpu x");
    const std::vector<Bridge>& first = rounds.front();
    for (std::size_t b = 0; b < first.size(); ++b) {
        for (std::size_t i = 0; i < first[b].runs.size(); ++i) {
            std::vector<double> p99, cpu, p99x, cpux;
            for (const std::vector<Bridge>& r : rounds) {
                if (b >= r.size() || i >= r[b].runs.size() || !r[b].runs[i].failure.empty()) continue;
                const Figures& f = r[b].runs[i];
                p99.push_back(f.p99Us);
                cpu.push_back(f.cpuUsPerFrame);
                const std::vector<Figures>& floor = r.front().runs;
                if (i < floor.size() && floor[i].p99Us > 0 && floor[i].cpuUsPerFrame > 0) {
                    p99x.push_back(f.p99Us / floor[i].p99Us);
                    cpux.push_back(f.cpuUsPerFrame / floor[i].cpuUsPerFrame);
                }
            }
            if (p99.empty()) continue;
            const auto range = [](const std::vector<double>& v) {
                char text[64];
                if (v.empty()) return std::string("-");
                std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", Median(v), *std::min_element(v.begin(), v.end()),
                              *std::max_element(v.begin(), v.end()));
                return std::string(text);
            };
            std::printf("%-44s %9.0f %10.1f %20s %11.2f %20s\n", first[b].name.c_str(), first[b].runs[i].rate,
                        Median(p99), range(p99x).c_str(), Median(cpu), range(cpux).c_str());
        }
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    EnterPrivateShm(argv);  // the records the bridges make here are nobody else's
    if (argc == 3 && std::strcmp(argv[1], "bare") == 0) return BareReader(std::atoi(argv[2]));
    if (argc > 1 && std::strcmp(argv[1], "write") == 0) return Writer(argc, argv);

    std::vector<double> rates;
    int roundCount = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            roundCount = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        const double rate = std::atof(argv[i]);
        if (rate <= 0) {
            std::fprintf(stderr, "not a rate: %s (bridge_latency [--rounds N] [RATE...])\n", argv[i]);
            return 2;
        }
        rates.push_back(rate);
    }
    if (rates.empty()) rates = {440, 1000, 4500};
    unsetenv("QT_QPA_PLATFORM");

    QCoreApplication app(argc, argv);
    VirtualBusServer server;
    const int port = ServeVirtualBus(server);
    if (port == 0) return 1;
    const std::string dir = TestDir("bridge-latency");
    std::vector<std::vector<Bridge>> rounds;
    std::thread measuring([&] {
        for (int r = 0; r < roundCount; ++r) {
            rounds.push_back(MeasureBridges(argv[0], port, rates, dir));
            if (roundCount > 1) std::printf("round %d of %d\n", r + 1, roundCount);
            Print(rounds.back());
        }
        QMetaObject::invokeMethod(&app, [&app] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    measuring.join();
    PrintRounds(rounds);
    const auto counts = server.Totals();
    if (counts.dropped != 0)
        std::printf("the bus server dropped %llu lines\n", static_cast<unsigned long long>(counts.dropped));
    bool failed = false;
    for (const std::vector<Bridge>& r : rounds)
        for (const Bridge& b : r) failed = failed || b.failed;
    return failed ? 1 : 0;
}
