// record-poller.exe: the reading end of velmar_wine_latency.sh, run under
// the same Wine as Velmar.exe (the mapping "ucwinroadwithcan" lives in
// wineserver, out of reach of Linux processes).
//
//   record-poller clock
//       prints the performance counter in ns (Wine counts it on the Linux
//       CLOCK_MONOTONIC_RAW clock)
//   record-poller poll RATE SECONDS BASE SENT OFFSET_NS
//       polls the record's SteeringAngle without pause for SECONDS + 1 s and
//       notes when each new value first appears; the writer (velmar_latency
//       write ... BASE SENT, on Linux) sends RATE x SECONDS 0x120 frames
//       with steering counts BASE, BASE+1, ... and leaves their write times
//       (CLOCK_MONOTONIC, ns, 8 bytes each) in SENT. OFFSET_NS is
//       CLOCK_MONOTONIC minus CLOCK_MONOTONIC_RAW, added to our times.
//       Prints one row: frames/s, sent, reached, lost, median, p99 and max
//       latency in us, frames whose own value was seen.
// A frame has reached the record when its value or a later frame's first
// shows there; a frame after which no value appears is lost.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <vector>

#include "shared_record/shared_record.h"

namespace {

std::int64_t NowNs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const std::int64_t t = static_cast<std::int64_t>(c.QuadPart);
    return t / frequency * 1000000000 + t % frequency * 1000000000 / frequency;
}

// SteeringAngle after a 0x120 frame with this count.
std::uint32_t AngleBitsFor(int count) {
    const float steering = static_cast<float>(static_cast<std::int16_t>(count) * 0.1);
    const float angle = static_cast<float>(static_cast<double>(steering) / 780.0);
    std::uint32_t b;
    std::memcpy(&b, &angle, 4);
    return b;
}

std::uint32_t SteeringBits(const TShareMsg* view) {
    const float f = share_msg::LoadField(view->SteeringAngle);
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

int Poll(double rate, double seconds, int base, const char* sentPath, std::int64_t offset) {
    SharedRecordHandle h;
    for (int i = 0; i < 500; ++i) {
        h = OpenSharedRecordForReading();
        if (h.status == ShmStatus::Ok) break;
        Sleep(10);
    }
    const TShareMsg* view = h.status == ShmStatus::Ok ? MapSharedRecordForReading(h.handle) : nullptr;
    if (view == nullptr) {
        std::fprintf(stderr, "record-poller: no record: %s\n", ShmStatusText(h.status));
        return 1;
    }
    const int frames = static_cast<int>(rate * seconds);
    std::unordered_map<std::uint32_t, int> frameOf;
    for (int k = 0; k < frames; ++k) frameOf[AngleBitsFor(base + k)] = k;
    std::vector<std::int64_t> seenAt(static_cast<std::size_t>(frames), 0);
    std::printf("polling\n");
    std::fflush(stdout);
    const std::int64_t until = NowNs() + static_cast<std::int64_t>((seconds + 1.0) * 1e9);
    std::uint32_t last = SteeringBits(view);
    for (std::int64_t t = NowNs(); t < until; t = NowNs()) {
        const std::uint32_t now = SteeringBits(view);
        if (now == last) continue;
        last = now;
        const auto it = frameOf.find(now);
        if (it != frameOf.end() && seenAt[it->second] == 0) seenAt[it->second] = NowNs() + offset;
    }
    UnmapSharedRecord(view);
    CloseSharedRecord(h.handle);

    // The writer leaves its times once its queue has drained.
    std::vector<std::int64_t> sent(static_cast<std::size_t>(frames), 0);
    for (int i = 0; i < 300; ++i) {
        std::ifstream in(sentPath, std::ios::binary);
        if (in.read(reinterpret_cast<char*>(sent.data()), static_cast<std::streamsize>(sent.size() * 8))) break;
        Sleep(100);
    }
    std::vector<double> lat;
    std::int64_t reached = 0;
    int own = 0;
    for (int k = frames - 1; k >= 0; --k) {
        if (seenAt[k] != 0 && (reached == 0 || seenAt[k] < reached)) reached = seenAt[k];
        if (seenAt[k] != 0) ++own;
        if (reached != 0 && sent[k] != 0) lat.push_back(static_cast<double>(reached - sent[k]) / 1000.0);
    }
    std::sort(lat.begin(), lat.end());
    const int n = static_cast<int>(lat.size());
    std::printf("%10.0f %8d %8d %8d %10.1f %10.1f %10.1f %10d\n", rate, frames, n, frames - n,
                n ? lat[n / 2] : 0.0, n ? lat[std::min(n - 1, n * 99 / 100)] : 0.0, n ? lat.back() : 0.0, own);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "clock") == 0) {
        std::printf("%lld\n", static_cast<long long>(NowNs()));
        return 0;
    }
    if (argc == 7 && std::strcmp(argv[1], "poll") == 0)
        return Poll(std::atof(argv[2]), std::atof(argv[3]), std::atoi(argv[4]), argv[5], std::atoll(argv[6]));
    std::fprintf(stderr, "usage: record-poller clock | poll RATE SECONDS BASE SENT OFFSET_NS\n");
    return 2;
}
