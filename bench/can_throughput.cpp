// Figures of the virtual bus backend (127.0.0.1, a free port):
//
//  1. Throughput: can-frame-player replays a log of numbered frames (as fast
//     as it can, and paced at 10x a loaded 500 kbit/s bus), this process
//     reads them with canReadWait; frames/s and whether any was lost
//     (sequence gaps, overrun flags, the receive queue's loss count).
//  2. Latency: a second process (this program again) calls canWrite with its
//     CLOCK_MONOTONIC time in the data, 1,000 frames/s; this process takes
//     the time when canReadWait returns. Median and 99th percentile.
//
//   can_throughput [--frames N] [--player PATH]
#include <QCoreApplication>
#include <QLoggingCategory>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "can/can_backend.h"
#include "can/device_id.h"
#include "can/virtualbus/virtual_bus_devices.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/test_dir.h"
#include "virtual_bus_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// A child of this bench, its standard output thrown away; its exit status
// once it ends (-1 when it could not start or had to be killed).
int RunToEnd(Child& child) {
    int status = -1;
    if (!child.Running() || !child.Wait(std::chrono::minutes(2), status)) return -1;
    return status;
}

// A log of `frames` numbered frames, `spacingUs` apart, `dlc` bytes each
// (the number in the first four, when there are four).
std::string WriteNumberedLog(const std::string& path, std::uint32_t frames, double spacingUs, std::uint32_t dlc) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    for (std::uint32_t n = 0; n < frames; ++n) {
        const auto us = static_cast<std::uint64_t>(n * spacingUs);
        std::fprintf(f, "(%llu.%06llu) can0 100#", static_cast<unsigned long long>(1000 + us / 1000000),
                     static_cast<unsigned long long>(us % 1000000));
        for (std::uint32_t b = 0; b < dlc; ++b) std::fprintf(f, "%02X", b < 4 ? (n >> (8 * b)) & 0xFF : 0x5A);
        std::fputc('\n', f);
    }
    std::fclose(f);
    return path;
}

struct Throughput {
    std::uint64_t received = 0;
    double seconds = 0;
    std::uint64_t gaps = 0;
    std::uint64_t flagged = 0;
    std::uint64_t lost = 0;
    int playerExit = -1;
};

Throughput MeasureThroughput(canHandle h, const std::string& player, const std::string& device, const std::string& log,
                             std::uint32_t frames, std::uint32_t dlc, bool fast) {
    const ReceiveCounters before = VirtualBusCanBackend().Counters(h);
    std::vector<std::string> argv = {player, "play", log, "--device", device};
    if (fast) argv.push_back("--fast");
    Child playing;
    playing.Start(argv, "/dev/null", "");
    Throughput t;
    Clock::time_point first{}, last{};
    std::int64_t expect = 0;
    Clock::time_point lastFrame = Clock::now();
    while (t.received < frames && Clock::now() - lastFrame < 3s) {
        CanFrameEntry e;
        if (canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 100) != canOK) continue;
        lastFrame = Clock::now();
        if (t.received == 0) first = lastFrame;
        last = lastFrame;
        ++t.received;
        if (e.flags & canMSGERR_SW_OVERRUN) ++t.flagged;
        if (dlc >= 4) {
            const std::int64_t n = e.data[0] | (e.data[1] << 8) | (e.data[2] << 16) | (std::int64_t{e.data[3]} << 24);
            if (n != expect) ++t.gaps;
            expect = n + 1;
        }
    }
    t.playerExit = RunToEnd(playing);
    t.seconds = std::chrono::duration<double>(last - first).count();
    t.lost = VirtualBusCanBackend().Counters(h).lost - before.lost;
    return t;
}

void PrintThroughput(const char* what, std::uint32_t frames, const Throughput& t) {
    const bool zeroLoss = t.received == frames && t.gaps == 0 && t.flagged == 0 && t.lost == 0;
    std::printf("%-44s %8llu/%u frames in %6.3f s = %8.0f frames/s  %s (player exit %d)\n", what,
                static_cast<unsigned long long>(t.received), frames, t.seconds,
                t.seconds > 0 ? static_cast<double>(t.received - 1) / t.seconds : 0.0,
                zeroLoss ? "zero loss" : "LOSS", t.playerExit);
}

int LatencyWriter(const std::string& device, int count, int ratePerSecond) {
    // Each frame carries the moment it was written.
    return RunPacedWriter("can_throughput", device, 0x101, count, ratePerSecond, [](long long, std::uint8_t* data) {
        const std::uint64_t now = MonotonicNs();
        std::memcpy(data, &now, 8);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string player = CAN_FRAME_PLAYER_PATH;
    std::uint32_t frames = 200000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--latency-writer" && i + 3 < argc)
            return LatencyWriter(argv[i + 1], std::atoi(argv[i + 2]), std::atoi(argv[i + 3]));
        if (a == "--frames" && i + 1 < argc) frames = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        else if (a == "--player" && i + 1 < argc) player = argv[++i];
    }

    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus*.info=false"));
    const int port = FreeTcpPort();
    const std::string device = "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0";
    setenv(kCanDeviceVariable, device.c_str(), 1);
    SelectCanBackend(&VirtualBusCanBackend());
    canInitializeLibrary();
    const canHandle h = OpenOnBus();  // this process serves the bus
    if (h < 0) {
        std::fprintf(stderr, "cannot open %s\n", device.c_str());
        return 1;
    }
    std::printf("Qt virtual CAN bus on %s, player %s\n", device.c_str(), player.c_str());
    const std::string base = TestDir("can-throughput");

    const std::string log8 = WriteNumberedLog(base + "/eight.log", frames, 1.0, 8);
    PrintThroughput("8-byte frames, as fast as possible", frames,
                    MeasureThroughput(h, player, device, log8, frames, 8, true));
    const std::string log0 = WriteNumberedLog(base + "/empty.log", frames, 1.0, 0);
    PrintThroughput("empty frames, as fast as possible", frames,
                    MeasureThroughput(h, player, device, log0, frames, 0, true));
    // 10x the 4,500 frames/s of a fully loaded 500 kbit/s bus, for 2 seconds.
    const std::uint32_t paced = 90000;
    const std::string logPaced = WriteNumberedLog(base + "/paced.log", paced, 1e6 / 45000.0, 8);
    PrintThroughput("8-byte frames paced at 45,000 frames/s", paced,
                    MeasureThroughput(h, player, device, logPaced, paced, 8, false));

    constexpr int kLatencyFrames = 5000;
    Child writer;
    writer.Start({"/proc/self/exe", "--latency-writer", device, std::to_string(kLatencyFrames), "1000"}, "/dev/null",
                 "");
    std::vector<double> latencyUs;
    Clock::time_point lastFrame = Clock::now();
    while (latencyUs.size() < kLatencyFrames && Clock::now() - lastFrame < 3s) {
        CanFrameEntry e;
        if (canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 100) != canOK || e.id != 0x101) continue;
        const std::uint64_t now = MonotonicNs();
        lastFrame = Clock::now();
        std::uint64_t sent = 0;
        std::memcpy(&sent, e.data, 8);
        latencyUs.push_back(static_cast<double>(now - sent) / 1000.0);
    }
    RunToEnd(writer);
    if (latencyUs.empty()) {
        std::printf("latency: no frame arrived\n");
    } else {
        std::sort(latencyUs.begin(), latencyUs.end());
        const auto at = [&](double q) { return latencyUs[static_cast<std::size_t>(q * (latencyUs.size() - 1))]; };
        std::printf("latency canWrite (process A) -> canReadWait (process B), %zu frames at 1,000/s: "
                    "median %.0f us, p99 %.0f us, max %.0f us\n",
                    latencyUs.size(), at(0.5), at(0.99), latencyUs.back());
    }
    std::remove((base + "/eight.log").c_str());
    std::remove((base + "/empty.log").c_str());
    std::remove((base + "/paced.log").c_str());
    rmdir(base.c_str());
    return 0;
}
