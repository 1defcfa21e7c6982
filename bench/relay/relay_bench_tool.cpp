// The ends of the relay bench, each a process of its own:
//   relay_bench_tool write N RATE LOG        creates the record as the bridge does and stores
//                                            steering = 1, 2, ..., N at RATE Hz, logging "i t_ns"
//   relay_bench_tool watch SECONDS LOG       polls the record (every 20 µs) and logs every new
//                                            steering value with the time it was seen
//   relay_bench_tool udp-send HOST PORT N RATE LOG   the floor: 12-byte datagrams, steering = i
//   relay_bench_tool udp-recv PORT SECONDS LOG
//   relay_bench_tool report LABEL WRITTEN SEEN       p50, p99, max of seen - written; missed
//   relay_bench_tool now                     prints CLOCK_MONOTONIC in ns
//   relay_bench_tool resume SEEN CUT_NS UP_NS        when values came back after a link cut
//   relay_bench_tool wake                    CPU time of one wake-up of a 0.5 ms sleep loop
//                                            (what the sender's polling costs at the least)
// Times are CLOCK_MONOTONIC, shared by every network namespace of a machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shared_record/shared_record.h"

namespace {

std::int64_t Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(std::int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

using Log = std::vector<std::pair<long, std::int64_t>>;

bool Save(const Log& log, const char* path) {
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    for (const auto& [i, t] : log) std::fprintf(f, "%ld %lld\n", i, static_cast<long long>(t));
    return std::fclose(f) == 0;
}

// Steps through i = 1..n at `rate` Hz, calling store(i) and logging when.
template <class Store>
Log Paced(long n, long rate, Store store) {
    Log log;
    log.reserve(static_cast<std::size_t>(n));
    const std::int64_t period = 1'000'000'000 / rate;
    std::int64_t next = Now() + period;
    for (long i = 1; i <= n; ++i) {
        SleepUntil(next);
        next += period;
        store(i);
        log.emplace_back(i, Now());
    }
    return log;
}

int Write(long n, long rate, const char* path) {
    const SharedRecord r = CreateSharedRecord();
    if (r.status != ShmStatus::Ok) {
        std::fprintf(stderr, "write: %s\n", ShmStatusText(r.status));
        return 1;
    }
    SleepUntil(Now() + 1'500'000'000);  // the sender finds the record within a second
    const Log log = Paced(n, rate, [&](long i) { share_msg::StoreField(r.view->SteeringAngle, static_cast<float>(i)); });
    SleepUntil(Now() + 300'000'000);
    ReleaseSharedRecord(r.mapping, r.view);
    return Save(log, path) ? 0 : 1;
}

int Watch(double seconds, const char* path) {
    const std::int64_t end = Now() + static_cast<std::int64_t>(seconds * 1e9);
    SharedRecordHandle h{};
    while ((h = OpenSharedRecordForReading()).status != ShmStatus::Ok) {
        if (Now() > end) return 1;
        usleep(10'000);
    }
    const TShareMsg* view = MapSharedRecordForReading(h.handle);
    Log log;
    log.reserve(200'000);
    float last = 0;
    long late = 0;
    std::int64_t previous = 0;
    while (Now() < end) {
        const std::int64_t now = Now();
        if (previous != 0 && now - previous > 1'000'000) ++late;  // a 1 kHz value may have gone by
        previous = now;
        const float s = share_msg::LoadField(view->SteeringAngle);
        if (s != last) {
            log.emplace_back(static_cast<long>(s), Now());
            last = s;
        }
        SleepUntil(Now() + 20'000);
    }
    UnmapSharedRecord(view);
    CloseSharedRecord(h.handle);
    std::printf("watch: %ld polls of the far record late by over 1 ms\n", late);
    return Save(log, path) ? 0 : 1;
}

int UdpSend(const char* host, int port, long n, long rate, const char* path) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host, &to.sin_addr) != 1) return 2;
    SleepUntil(Now() + 500'000'000);
    long failed = 0;
    const Log log = Paced(n, rate, [&](long i) {
        TShareMsg m{static_cast<float>(i), 0, 0};
        if (sendto(fd, &m, sizeof m, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != sizeof m) ++failed;
    });
    if (failed > 0) std::fprintf(stderr, "udp-send: %ld datagrams not sent\n", failed);
    close(fd);
    return Save(log, path) ? 0 : 1;
}

int UdpRecv(int port, double seconds, const char* path) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return 1;
    timeval tv{0, 100'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::int64_t end = Now() + static_cast<std::int64_t>(seconds * 1e9);
    Log log;
    log.reserve(200'000);
    while (Now() < end) {
        TShareMsg m{};
        if (recv(fd, &m, sizeof m, 0) == sizeof m) log.emplace_back(static_cast<long>(m.SteeringAngle), Now());
    }
    close(fd);
    return Save(log, path) ? 0 : 1;
}

std::map<long, std::int64_t> Load(const char* path) {
    std::map<long, std::int64_t> m;
    std::ifstream in(path);
    long i = 0;
    long long t = 0;
    while (in >> i >> t) m.emplace(i, t);  // the first sighting counts
    return m;
}

int Report(const char* label, const char* written, const char* seen) {
    const auto w = Load(written), s = Load(seen);
    std::vector<std::int64_t> lat;
    for (const auto& [i, t] : w) {
        const auto it = s.find(i);
        if (it != s.end()) lat.push_back(it->second - t);
    }
    const std::size_t missed = w.size() - lat.size();
    if (lat.empty()) {
        std::printf("%-28s %zu written, none seen\n", label, w.size());
        return 1;
    }
    std::sort(lat.begin(), lat.end());
    const auto q = [&](double f) { return static_cast<double>(lat[static_cast<std::size_t>(f * (lat.size() - 1))]) / 1e6; };
    std::printf("%-28s %6zu samples  p50 %.3f ms  p99 %.3f ms  max %.3f ms  missed %zu\n", label, w.size(), q(0.5),
                q(0.99), static_cast<double>(lat.back()) / 1e6, missed);
    return 0;
}

// The first value seen after the link came back, and how long after.
int Resume(const char* seen, std::int64_t cut, std::int64_t up) {
    std::ifstream in(seen);
    long i = 0;
    long long t = 0;
    long lastBefore = 0;
    while (in >> i >> t) {
        if (t < cut) lastBefore = i;
        if (t >= up) {
            std::printf("link cut for %.3f s: values back %.3f ms after the link (value %ld after %ld, %ld values "
                        "not seen)\n",
                        static_cast<double>(up - cut) / 1e9, static_cast<double>(t - up) / 1e6, i, lastBefore,
                        i - lastBefore - 1);
            return 0;
        }
    }
    std::printf("link cut: no value seen after the link came back\n");
    return 1;
}

int Wake() {
    constexpr int kWakes = 4000;
    std::int64_t next = Now();
    for (int i = 0; i < kWakes; ++i) SleepUntil(next += 500'000);
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const double ns = static_cast<double>(cpu.tv_sec) * 1e9 + static_cast<double>(cpu.tv_nsec);
    std::printf("a bare 0.5 ms sleep loop here: %.1f us CPU per wake-up (the sender wakes twice per 1 kHz sample)\n",
                ns / 1e3 / kWakes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5) return Write(std::atol(argv[2]), std::atol(argv[3]), argv[4]);
    if (mode == "watch" && argc == 4) return Watch(std::atof(argv[2]), argv[3]);
    if (mode == "udp-send" && argc == 7)
        return UdpSend(argv[2], std::atoi(argv[3]), std::atol(argv[4]), std::atol(argv[5]), argv[6]);
    if (mode == "udp-recv" && argc == 5) return UdpRecv(std::atoi(argv[2]), std::atof(argv[3]), argv[4]);
    if (mode == "wake" && argc == 2) return Wake();
    if (mode == "now" && argc == 2) return std::printf("%lld\n", static_cast<long long>(Now())) > 0 ? 0 : 1;
    if (mode == "resume" && argc == 5) return Resume(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
    if (mode == "report" && argc == 5) return Report(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: see the head of relay_bench_tool.cpp\n");
    return 2;
}
