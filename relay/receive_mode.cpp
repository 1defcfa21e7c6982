// The simulator's side: samples from the DDS topic into a shared record that
// this side creates exactly as the bridge does, so that the plug-in and any
// other reader see no difference from a bridge on this machine.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "driving_inputs.h"
#include "relay_clock.h"
#include "relay_dds.h"
#include "relay_modes.h"
#include "relay_stats.h"
#include "shared_record/shared_record.h"

namespace relay {

std::string WallText(std::int64_t wallNs) {
    const time_t secs = static_cast<time_t>(wallNs / 1'000'000'000);
    tm local{};
    localtime_r(&secs, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(wallNs / 1'000'000 % 1000));
    return text;
}

namespace {

constexpr std::int64_t kStatusNs = 1'000'000'000;
constexpr std::int64_t kLongestWaitNs = 50'000'000;  // how soon a stop request is seen

std::string Ms(std::int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

// The three fields in the record's order: offsets 0, 4, 8.
void WriteRecord(TShareMsg* view, const velmar_DrivingInputs& s) {
    share_msg::StoreField(view->SteeringAngle, s.steering);
    share_msg::StoreField(view->GasPedal, s.throttle);
    share_msg::StoreField(view->BreakPedal, s.brake);
}

struct Link {
    bool any = false;       // a sample has arrived since the start
    bool silent = false;
    std::int64_t lastMono = 0, lastWall = 0;
};

}  // namespace

int RunReceiver(const Options& o, const std::atomic<bool>& stop) {
    const SharedRecord record = CreateSharedRecord();
    if (record.status != ShmStatus::Ok) {
        std::fprintf(stderr, "velmar-relay receive: %s%s%s%s\n", ShmStatusText(record.status),
                     record.sysError != 0 ? " (" : "", record.sysError != 0 ? std::strerror(record.sysError) : "",
                     record.sysError != 0 ? ")" : "");
        return kExitFailure;
    }
    DdsEndpoint dds = CreateEndpoint(o);
    if (!dds.error.empty()) {
        std::fprintf(stderr, "velmar-relay receive: %s\n", dds.error.c_str());
        ReleaseSharedRecord(record.mapping, record.view);
        return kExitFailure;
    }
    const dds_entity_t waitset = dds_create_waitset(dds.participant);
    const dds_entity_t readable = dds_create_readcondition(dds.endpoint, DDS_ANY_STATE);
    dds_waitset_attach(waitset, readable, 0);
    std::printf("receive: domain %d, topic %s, %s, deadline %d ms; holding the shared record\n", o.domain,
                o.topic.c_str(), o.peers.empty() ? "multicast discovery" : "unicast peers", o.deadlineMs);
    std::fflush(stdout);

    const std::int64_t deadlineNs = static_cast<std::int64_t>(o.deadlineMs) * 1'000'000;
    Link link;
    SequenceTracker seq;
    LatencyHistogram latency;
    std::uint64_t inSecond = 0;
    std::int64_t nextStatus = MonoNs() + kStatusNs;

    while (!stop.load(std::memory_order_relaxed)) {
        std::int64_t now = MonoNs();
        std::int64_t wakeAt = std::min(nextStatus, now + kLongestWaitNs);
        if (link.any && !link.silent) wakeAt = std::min(wakeAt, link.lastMono + deadlineNs);
        dds_attach_t triggered = 0;
        dds_waitset_wait(waitset, &triggered, 1, std::max<std::int64_t>(wakeAt - now, 0));

        velmar_DrivingInputs sample{};
        void* samples[1] = {&sample};
        dds_sample_info_t info{};
        while (dds_take(dds.endpoint, samples, &info, 1, 1) == 1) {
            if (!info.valid_data) {
                if (info.instance_state != DDS_IST_ALIVE) {
                    std::printf("receive: the sender has left; the record keeps the last values\n");
                    std::fflush(stdout);
                }
                continue;
            }
            WriteRecord(record.view, sample);
            const std::int64_t wall = WallNs();
            now = MonoNs();
            latency.Add(wall - sample.sent_ns);
            ++inSecond;
            const std::uint64_t before = seq.Last();
            if (seq.Accept(sample.seq) == SequenceTracker::Kind::Restart) {
                std::printf("receive: the sender started again (sequence %llu after %llu)\n",
                            static_cast<unsigned long long>(sample.seq), static_cast<unsigned long long>(before));
            }
            if (link.silent) {
                std::printf("receive: link back after %.3f s of silence\n",
                            static_cast<double>(now - link.lastMono) / 1e9);
            }
            if (link.silent || !link.any) std::fflush(stdout);
            link.any = true;
            link.silent = false;
            link.lastMono = now;
            link.lastWall = wall;
        }

        now = MonoNs();
        if (link.any && !link.silent && now - link.lastMono >= deadlineNs) {
            link.silent = true;
            std::printf("receive: link silent since %s: no sample for %d ms; the record keeps the last values\n",
                        WallText(link.lastWall).c_str(), o.deadlineMs);
            std::fflush(stdout);
        }
        if (now >= nextStatus) {
            dds_subscription_matched_status_t matched{};
            dds_liveliness_changed_status_t alive{};
            dds_requested_deadline_missed_status_t missedDeadlines{};
            dds_get_subscription_matched_status(dds.endpoint, &matched);
            dds_get_liveliness_changed_status(dds.endpoint, &alive);
            dds_get_requested_deadline_missed_status(dds.endpoint, &missedDeadlines);
            std::string lat = "latency n/a";
            if (latency.Count() > 0)
                lat = "latency p50 " + Ms(latency.Quantile(0.5)) + " p99 " + Ms(latency.Quantile(0.99)) + " max " +
                      Ms(latency.Max());
            if (latency.Negative() > 0) lat += " (" + std::to_string(latency.Negative()) + " from a clock ahead of ours)";
            std::string state = !link.any     ? "no sample yet"
                                : link.silent ? "link silent since " + WallText(link.lastWall) + " (last values held)"
                                              : "link alive";
            std::printf("receive: %llu samples/s, %s, missed %llu, senders %u alive of %u, deadline misses %u, %s\n",
                        static_cast<unsigned long long>(inSecond), lat.c_str(),
                        static_cast<unsigned long long>(seq.Missed()), alive.alive_count, matched.current_count,
                        missedDeadlines.total_count, state.c_str());
            std::fflush(stdout);
            inSecond = 0;
            latency.Reset();
            nextStatus += kStatusNs;
            if (nextStatus <= now) nextStatus = now + kStatusNs;
        }
    }

    std::printf("receive: stopped; %llu samples missed in all\n", static_cast<unsigned long long>(seq.Missed()));
    std::fflush(stdout);
    DeleteEndpoint(dds);
    ReleaseSharedRecord(record.mapping, record.view);
    return kExitOk;
}

}  // namespace relay
