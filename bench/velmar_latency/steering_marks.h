// What the Velmar benches use to follow frames into the record: 0x120
// frames whose steering count k gives the record a SteeringAngle of its own,
// the monotonic clock they are timed with, a watch on the record that
// notes when each count's value first appears, and what /proc says of
// Velmar.
#pragma once

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shared_record/share_msg.h"

inline std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What the record's SteeringAngle holds after a 0x120 frame with this count.
inline float AngleFor(int count) {
    const float steering = static_cast<float>(static_cast<std::int16_t>(count) * 0.1);
    return static_cast<float>(static_cast<double>(steering) / 780.0);
}

inline std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Polls the record's SteeringAngle without pause on a thread of its own,
// from its making until Stop(): when the value of count base + k first
// appeared in the record, for k in [0, count) (0: never).
class SteeringWatch {
public:
    SteeringWatch(const TShareMsg* view, int base, int count) : seenAt_(static_cast<std::size_t>(count), 0) {
        for (int k = 0; k < count; ++k) indexOf_[Bits(AngleFor(base + k))] = k;
        poll_ = std::thread([this, view] {
            std::uint32_t last = Bits(share_msg::LoadField(view->SteeringAngle));
            while (!stop_.load(std::memory_order_relaxed)) {
                const std::uint32_t now = Bits(share_msg::LoadField(view->SteeringAngle));
                if (now == last) continue;
                const std::int64_t t = NowNs();
                last = now;
                const auto it = indexOf_.find(now);
                if (it != indexOf_.end() && seenAt_[it->second] == 0) seenAt_[it->second] = t;
            }
        });
    }
    SteeringWatch(const SteeringWatch&) = delete;
    SteeringWatch& operator=(const SteeringWatch&) = delete;
    ~SteeringWatch() { Stop(); }

    // Ends the polling; the times, in CLOCK_MONOTONIC ns.
    const std::vector<std::int64_t>& Stop() {
        stop_.store(true, std::memory_order_relaxed);
        if (poll_.joinable()) poll_.join();
        return seenAt_;
    }

private:
    std::unordered_map<std::uint32_t, int> indexOf_;
    std::vector<std::int64_t> seenAt_;
    std::atomic<bool> stop_{false};
    std::thread poll_;
};

// Resident memory of a process, in kB; -1 when it cannot be read.
inline long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// User plus system CPU time of a process so far, in microseconds.
inline double CpuUs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 onwards; utime and stime are fields 14 and 15.
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) utime = std::stoull(field);
        if (k == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}
