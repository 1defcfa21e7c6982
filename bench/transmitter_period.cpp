// The test transmitter's achieved period and jitter: runs N senders
// (default 1) for S seconds (default 10) against the in-memory bus, stamps
// every 0x1A3 write on the steady clock, and prints, per sender thread, the
// median, 99th percentile, minimum and maximum interval between its pairs,
// and its pairs per second.
//   transmitter_period [senders] [seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/bridge_state.h"
#include "support/can/memory_bus.h"
#include "transmitter/frame_transmitter.h"

namespace {

using Clock = std::chrono::steady_clock;

// The time of each pair's first frame on the in-memory bus, per writing
// thread (stamps reserved up front, so the log costs no allocation on the
// senders' path).
class PairStamps {
public:
    explicit PairStamps(MemoryCanBus& bus) {
        bus.OnWrite([this](const WriteAttempt& a) {
            if (a.frame.id != 0x1A3) return;
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            auto& v = stamps_[std::this_thread::get_id()];
            if (v.capacity() == 0) v.reserve(1 << 16);
            if (v.size() < v.capacity()) v.push_back(now);
        });
    }
    std::map<std::thread::id, std::vector<Clock::time_point>> Stamps() {
        std::lock_guard lock(mutex_);
        return stamps_;
    }

private:
    std::mutex mutex_;
    std::map<std::thread::id, std::vector<Clock::time_point>> stamps_;
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    const int senders = argc > 1 ? std::atoi(argv[1]) : 1;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (senders < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: transmitter_period [senders >= 1] [seconds >= 1]\n");
        return 2;
    }
    MemoryCanBus bus;
    PairStamps pairs(bus);
    SelectCanBackend(&bus);
    const canHandle handle = canOpenChannel(0, canOPEN_EXCLUSIVE);
    if (handle < 0 || canBusOn(handle) != canOK) {
        std::fprintf(stderr, "transmitter_period: the in-memory channel did not open\n");
        return 1;
    }
    Bridge().channelHandle.store(handle);
    for (int i = 0; i < senders; ++i) StartTestSender();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    StopAllTestSenders();
    SelectCanBackend(nullptr);

    std::printf("%d sender(s), %d s, in-memory bus\n", senders, seconds);
    std::printf("%-8s %8s %10s %10s %10s %10s %10s\n", "thread", "pairs", "pairs/s", "median_ms", "p99_ms", "min_ms",
                "max_ms");
    int n = 0;
    for (const auto& [thread, stamps] : pairs.Stamps()) {
        std::vector<double> intervals;
        for (std::size_t i = 1; i < stamps.size(); ++i)
            intervals.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
        if (intervals.empty()) continue;
        const double span = std::chrono::duration<double>(stamps.back() - stamps.front()).count();
        std::printf("%-8d %8zu %10.2f %10.3f %10.3f %10.3f %10.3f\n", ++n, stamps.size(),
                    static_cast<double>(intervals.size()) / span, Percentile(intervals, 0.5),
                    Percentile(intervals, 0.99), *std::min_element(intervals.begin(), intervals.end()),
                    *std::max_element(intervals.begin(), intervals.end()));
    }
    return 0;
}
