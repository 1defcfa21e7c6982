// How old the driving inputs are when the reader writes them into the record,
// as the status line shows it (median and worst of each second), and what
// taking that figure costs the reader.
//
//  1. Cost: ns per frame of what the reader adds per publication (one clock
//     read, one histogram step, the comparison with the record as it was
//     left), against the publication alone.
//  2. Age on Qt's virtual bus: a second process (this program again) writes
//     0x28C frames at a steady rate; this process serves the bus and runs
//     the shipped reader thread on it, publishing into a record of its own
//     (not the named one). Each second the figures are taken as the status
//     line takes them.
//
//   input_age [RATE...]            frames/s, default 100 1000 4500
//   input_age --no-stats RATE      the reader without its counts (to compare
//                                  its system calls under strace -f -c)
#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/bridge_state.h"
#include "acquisition/can_reader.h"
#include "acquisition/input_ages.h"
#include "acquisition/record_watch.h"
#include "app/status_line.h"
#include "can/device_id.h"
#include "can/virtualbus/virtual_bus_devices.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "virtual_bus_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class NoTexts final : public ControlTexts {
public:
    void SetTexts(const ControlText*, std::size_t) override {}
};

void MeasureCost() {
    constexpr int kFrames = 5'000'000;
    TShareMsg record{};
    InputAges ages;
    RecordWatch watch;
    std::uint64_t foreign = 0;
    const std::int64_t stamp = NowUs();

    const auto t0 = Clock::now();
    for (int i = 0; i < kFrames; ++i) PublishDrivingInputs(&record, static_cast<float>(i & 1023), 1.0f, 2.0f);
    const auto t1 = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        if (watch.ChangedByOthers(&record)) ++foreign;
        PublishDrivingInputs(&record, static_cast<float>(i & 1023), 1.0f, 2.0f);
        watch.Remember(&record);
        ages.Record(NowUs() - stamp);
    }
    const auto t2 = Clock::now();
    const double plain = std::chrono::duration<double, std::nano>(t1 - t0).count() / kFrames;
    const double counted = std::chrono::duration<double, std::nano>(t2 - t1).count() / kFrames;
    const InputAges::Summary s = ages.Take();
    std::printf("per publication: %.1f ns alone, %.1f ns with clock read, age histogram and record watch "
                "(+%.1f ns); %llu ages taken, %llu foreign writes (expected 0)\n",
                plain, counted, counted - plain, static_cast<unsigned long long>(s.count),
                static_cast<unsigned long long>(foreign));

    const auto t3 = Clock::now();
    for (int i = 0; i < 10000; ++i) (void)ages.Take();
    const auto t4 = Clock::now();
    std::printf("one take of the figures (UI thread, once a second): %.1f us\n",
                std::chrono::duration<double, std::micro>(t4 - t3).count() / 10000);
}

int Writer(const std::string& device, int rate, double seconds) {
    // Steering frames whose second byte changes every frame.
    return RunPacedWriter("input_age", device, 0x28C, static_cast<long long>(rate * seconds), rate,
                          [](long long i, std::uint8_t* data) { data[1] = static_cast<std::uint8_t>(i % 150); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--writer") == 0)
        return Writer(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    bool withStats = true;
    std::vector<int> rates;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-stats") == 0)
            withStats = false;
        else if (std::atoi(argv[i]) > 0)
            rates.push_back(std::atoi(argv[i]));
    }
    if (rates.empty()) rates = {100, 1000, 4500};
    if (withStats) MeasureCost();

    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus*.info=false"));
    const std::string device = "virtualcan:tcp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/can0";
    setenv(kCanDeviceVariable, device.c_str(), 1);
    ChannelRegistry& backend = VirtualBusCanBackend();
    SelectCanBackend(&backend);
    canInitializeLibrary();
    const canHandle h = OpenOnBus();  // this process serves the bus
    if (h < 0) {
        std::fprintf(stderr, "cannot open %s\n", device.c_str());
        return 1;
    }
    TShareMsg record{};
    Bridge().channelHandle.store(h);
    Bridge().view.store(&record);
    ReaderStats stats;
    NoTexts texts;
    std::jthread reader([&](std::stop_token stop) {
        CanReaderThread(stop, texts, DefaultReaderPacing(), &backend, withStats ? &stats : nullptr);
    });
    std::printf("Qt virtual CAN bus on %s; the reader pauses %u ms between batches of up to %d\n", device.c_str(),
                kReaderPauseMs, kReaderBatch);

    constexpr double kSeconds = 4.0;
    for (int rate : rates) {
        Child writer;
        writer.Start({"/proc/self/exe", "--writer", device, std::to_string(rate), std::to_string(kSeconds)},
                     "/dev/null", "");
        if (!withStats) {
            int status = -1;
            writer.Wait(20s, status);
            std::printf("%5d frames/s: played, the reader kept no counts\n", rate);
            continue;
        }
        (void)stats.ages.Take();
        std::vector<InputAges::Summary> windows;
        std::uint64_t lastFrames = stats.frames.load();
        std::printf("%5d frames/s:", rate);
        for (int second = 0; second < static_cast<int>(kSeconds) + 1; ++second) {
            std::this_thread::sleep_for(1s);
            const InputAges::Summary s = stats.ages.Take();
            const std::uint64_t frames = stats.frames.load();
            if (s.count == 0) continue;
            windows.push_back(s);
            std::printf("  [%llu fps: inputs %s old, worst %s]", static_cast<unsigned long long>(frames - lastFrames),
                        FormatAge(s.medianUs).c_str(), FormatAge(s.worstUs).c_str());
            lastFrames = frames;
        }
        int status = -1;
        writer.Wait(10s, status);
        std::printf("%s\n", windows.empty() ? "  no frame read" : "");
    }
    const ChannelHealth health = backend.Health(h);
    std::printf("read %llu frames, %llu published, %llu dropped by the receive queue\n",
                static_cast<unsigned long long>(stats.frames.load()),
                static_cast<unsigned long long>(stats.published.load()),
                static_cast<unsigned long long>(health.dropped));
    reader = {};
    Bridge().view.store(nullptr);
    Bridge().channelHandle.store(-1);
    return 0;
}
