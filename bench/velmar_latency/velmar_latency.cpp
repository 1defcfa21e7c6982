// Latency from a frame's write on Qt's virtual CAN bus (by another process)
// to the new value in the shared record, with the shipped Velmar running on
// an X display (Xvfb) and connected by a mouse click, as a user runs it.
//
//   velmar_latency                     440, 1,000 and 4,500 frames/s, then a sweep
//   velmar_latency RATE...             only these rates (frames/s)
//   velmar_latency write DEVICE RATE SECONDS BASE OUT   (the writer process)
//
// The writer sends 0x120 frames whose steering count runs BASE, BASE+1, ...,
// so that every frame gives the record a SteeringAngle of its own; it notes
// CLOCK_MONOTONIC just before each write. This process polls the record
// without pause and notes when each value first appears. A frame's latency
// runs from its write to the first appearance of its value or of a later
// frame's; a frame after which no value ever appears is counted lost. Velmar's
// CPU time (user + system, from /proc) over each run, divided by the frames
// sent, is its cost per frame with the window live.
#include <time.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QCoreApplication>

#include "bench_run.h"
#include "app/dialog_template.h"
#include "app/resource.h"
#include "can/virtualbus/virtual_bus_devices.h"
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

int Writer(int argc, char** argv) {
    if (argc != 7) return 2;
    setenv("VELMAR_CAN_DEVICE", (std::string("virtualcan:") + argv[2]).c_str(), 1);
    const double rate = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);
    const int base = std::atoi(argv[5]);
    QCoreApplication app(argc, argv);
    SelectCanBackend(&VirtualBusCanBackend());
    canInitializeLibrary();
    const canHandle h = canOpenChannel(0, 0);
    if (h < 0) return 3;
    canBusOn(h);
    for (int i = 0; i < 200 && !VirtualBusCanBackend().IsUp(h); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);

    const int frames = static_cast<int>(rate * seconds);
    std::vector<std::int64_t> sent(frames);
    int failed = 0;
    const std::int64_t period = static_cast<std::int64_t>(1e9 / rate);
    const std::int64_t start = NowNs() + 1000000;
    for (int k = 0; k < frames; ++k) {
        const std::int64_t due = start + k * period;
        while (NowNs() < due - 100000) std::this_thread::sleep_for(50us);
        while (NowNs() < due) {
        }
        const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(base + k));
        const std::uint8_t data[8] = {static_cast<std::uint8_t>(raw & 0xFF), static_cast<std::uint8_t>(raw >> 8)};
        sent[k] = NowNs();
        if (canWrite(h, 0x120, data, 8, 0) != canOK) ++failed;
    }
    std::this_thread::sleep_for(300ms);  // let the send queue drain
    WriteSendTimes(argv[6], sent);
    std::fprintf(stderr, "writer: %d frames, %d writes refused\n", frames, failed);
    return failed == 0 ? 0 : 4;
}

struct Figures {
    double rate = 0;
    int frames = 0, seen = 0;
    int ownValueSeen = 0;  // frames whose own value the poll caught before the next one
    double medianUs = 0, p99Us = 0, maxUs = 0;
    double cpuUsPerFrame = 0;
};

Figures Measure(const std::string& self, const std::string& url, const TShareMsg* view, double rate, double seconds,
                int base, const std::string& dir, pid_t velmar) {
    Figures f;
    f.rate = rate;
    const std::string out = dir + "/sent.bin";
    const int frames = static_cast<int>(rate * seconds);
    SteeringWatch watch(view, base, frames);
    const double cpuBefore = CpuUs(velmar);
    Child writer;
    writer.Start({self, "write", url, std::to_string(rate), std::to_string(seconds), std::to_string(base), out},
                 dir + "/writer.out", dir + "/writer.err");
    int status = -1;
    writer.Wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 20000), status);
    std::this_thread::sleep_for(1s);  // what is still queued in Velmar comes out
    const std::vector<std::int64_t>& seenAt = watch.Stop();
    f.cpuUsPerFrame = (CpuUs(velmar) - cpuBefore) / std::max(frames, 1);
    if (status != 0) std::fprintf(stderr, "%s", ReadFile(dir + "/writer.err").c_str());

    const std::vector<std::int64_t> sent = ReadSendTimes(out, frames);
    // A frame has reached the record when its value or a later frame's
    // first shows there: frames of one batch are published microseconds
    // apart, so the poll may see only the last of them.
    std::vector<double> lat;
    std::int64_t reached = 0;
    for (int k = frames - 1; k >= 0; --k) {
        if (seenAt[k] != 0 && (reached == 0 || seenAt[k] < reached)) reached = seenAt[k];
        if (seenAt[k] != 0) ++f.ownValueSeen;
        if (reached != 0) lat.push_back((reached - sent[k]) / 1000.0);
    }
    f.frames = frames;
    f.seen = static_cast<int>(lat.size());
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        f.medianUs = lat[lat.size() / 2];
        f.p99Us = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
        f.maxUs = lat.back();
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    EnterPrivateShm(argv);  // the record Velmar makes here is nobody else's
    if (argc > 1 && std::strcmp(argv[1], "write") == 0) return Writer(argc, argv);

    std::vector<double> rates;
    for (int i = 1; i < argc; ++i) rates.push_back(std::atof(argv[i]));
    if (rates.empty()) rates = {440, 1000, 4500, 5000, 5500, 6000, 7000, 8000};

    const std::string dir = TestDir();
    DesktopSession desktop;
    if (!desktop.Start({XVFB_PATH, XDOTOOL_PATH, IMPORT_PATH}, dir)) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    const std::string url = "tcp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/can0";
    setenv("VELMAR_CAN_DEVICE", ("virtualcan:" + url).c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    Child velmar;
    velmar.Start({VELMAR_PATH}, dir + "/velmar.out", dir + "/velmar.err");
    HeldRecord record;
    if (const std::string why = ConnectVelmar(desktop, record); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const TShareMsg* view = record.View();

    std::printf("frame write (other process, virtual bus) -> new value in the shared record, Velmar on Xvfb\n");
    std::printf("%10s %8s %8s %8s %10s %10s %10s %12s %10s\n", "frames/s", "sent", "reached", "lost", "median us",
                "p99 us", "max us", "cpu us/frame", "own seen");
    int base = 1;
    for (double rate : rates) {
        const double seconds = 3.0;
        const Figures f = Measure(argv[0], url, view, rate, seconds, base, dir, velmar.Pid());
        std::printf("%10.0f %8d %8d %8d %10.1f %10.1f %10.1f %12.1f %10d\n", f.rate, f.frames, f.seen,
                    f.frames - f.seen, f.medianUs, f.p99Us, f.maxUs, f.cpuUsPerFrame, f.ownValueSeen);
        std::fflush(stdout);
        base = base > 0 ? -32768 : 1;  // the next run's values differ from this one's
    }
    velmar.Signal(SIGTERM);
    int status = 0;
    velmar.Wait(5s, status);
    return 0;
}
