// The simulator's side: samples from the DDS topic into a shared record that
// this side creates exactly as the bridge does, so that the plug-in and any
// other reader see no difference from a bridge on this machine.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "driving_inputs.h"
#include "relay_clock.h"
#include "relay_dds.h"
#include "relay_modes.h"
#include "relay_stats.h"
#include "shared_record/shared_record.h"

namespace relay {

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

// What the delivering thread (Cyclone's, in the listener) and the main
// thread (silence, status lines) share, under one mutex: the main thread
// takes it at most every 50 ms, so the delivering thread never waits long.
struct Shared {
    std::mutex mutex;
    TShareMsg* view = nullptr;
    bool any = false;  // a sample has arrived since the start
    bool silent = false;
    std::int64_t lastMono = 0, lastWall = 0;
    std::uint64_t inSecond = 0;
    SequenceTracker seq;
    LatencyHistogram latency;
};

// Takes every sample there is and writes it into the record at once, in
// the thread that received it: no second thread is woken per sample. Taking
// and writing happen under the mutex, so that two takers (the listener and
// the first call from the main thread) never write an older sample last.
// What is to be said is printed after the mutex is let go.
void OnDataAvailable(dds_entity_t reader, void* arg) {
    auto& sh = *static_cast<Shared*>(arg);
    LetRecordFaultsReachTheGuard();  // Cyclone's threads block every signal
    for (;;) {
        char say[160] = "";
        {
            std::lock_guard<std::mutex> lock(sh.mutex);
            velmar_DrivingInputs sample{};
            void* samples[1] = {&sample};
            dds_sample_info_t info{};
            if (dds_take(reader, samples, &info, 1, 1) != 1) return;
            if (!info.valid_data) {
                if (info.instance_state != DDS_IST_ALIVE)
                    std::snprintf(say, sizeof say, "receive: the sender has left; the record keeps the last values\n");
            } else {
                WriteRecord(sh.view, sample);
                const std::int64_t wall = WallNs(), now = MonoNs();
                sh.latency.Add(wall - sample.sent_ns);
                ++sh.inSecond;
                const std::uint64_t before = sh.seq.Last();
                if (sh.seq.Accept(sample.seq) == SequenceTracker::Kind::Restart)
                    std::snprintf(say, sizeof say, "receive: the sender started again (sequence %llu after %llu)\n",
                                  static_cast<unsigned long long>(sample.seq), static_cast<unsigned long long>(before));
                else if (sh.silent)
                    std::snprintf(say, sizeof say, "receive: link back after %.3f s of silence\n",
                                  static_cast<double>(now - sh.lastMono) / 1e9);
                sh.any = true;
                sh.silent = false;
                sh.lastMono = now;
                sh.lastWall = wall;
            }
        }
        if (say[0] != '\0') {
            std::fputs(say, stdout);
            std::fflush(stdout);
        }
    }
}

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
    auto sh = std::make_unique<Shared>();
    sh->view = record.view;
    dds_listener_t* listener = dds_create_listener(sh.get());
    dds_lset_data_available(listener, OnDataAvailable);
    const dds_return_t set = dds_set_listener(dds.endpoint, listener);
    dds_delete_listener(listener);
    if (set != DDS_RETCODE_OK) {
        std::fprintf(stderr, "velmar-relay receive: setting the DDS listener failed: %s\n", dds_strretcode(set));
        DeleteEndpoint(dds);
        ReleaseSharedRecord(record.mapping, record.view);
        return kExitFailure;
    }
    OnDataAvailable(dds.endpoint, sh.get());  // anything that came before the listener
    std::printf("receive: domain %d, topic %s, %s, %s, deadline %d ms; holding the shared record\n", o.domain,
                o.topic.c_str(), o.peers.empty() ? "multicast discovery" : "unicast peers",
                o.reliable ? "reliable" : "best effort", o.deadlineMs);
    std::fflush(stdout);

    const std::int64_t deadlineNs = static_cast<std::int64_t>(o.deadlineMs) * 1'000'000;
    std::int64_t nextStatus = MonoNs() + kStatusNs;
    while (!stop.load(std::memory_order_relaxed)) {
        std::int64_t now = MonoNs();
        std::int64_t wakeAt = std::min(nextStatus, now + kLongestWaitNs);
        {
            std::lock_guard<std::mutex> lock(sh->mutex);
            if (sh->any && !sh->silent) wakeAt = std::min(wakeAt, sh->lastMono + deadlineNs);
        }
        if (wakeAt > now) std::this_thread::sleep_for(std::chrono::nanoseconds(wakeAt - now));

        now = MonoNs();
        std::string silence, status;
        bool statusDue = false;
        std::uint64_t inSecond = 0, missed = 0, negative = 0, count = 0;
        std::int64_t p50 = 0, p99 = 0, max = 0;
        {
            std::lock_guard<std::mutex> lock(sh->mutex);
            if (sh->any && !sh->silent && now - sh->lastMono >= deadlineNs) {
                sh->silent = true;
                silence = "receive: link silent since " + WallText(sh->lastWall) + ": no sample for " +
                          std::to_string(o.deadlineMs) + " ms; the record keeps the last values\n";
            }
            if (now >= nextStatus) {
                statusDue = true;
                const LatencyHistogram& latency = sh->latency;
                count = latency.Count();
                negative = latency.Negative();
                p50 = latency.Quantile(0.5);
                p99 = latency.Quantile(0.99);
                max = latency.Max();
                inSecond = sh->inSecond;
                missed = sh->seq.Missed();
                status = !sh->any     ? "no sample yet"
                         : sh->silent ? "link silent since " + WallText(sh->lastWall) + " (last values held)"
                                      : "link alive";
                if (SharedRecordCut(sh->view))
                    status += ", the shared record was cut short by another program (the samples reach nobody)";
                sh->inSecond = 0;
                sh->latency.Reset();
            }
        }
        if (!silence.empty()) {
            std::fputs(silence.c_str(), stdout);
            std::fflush(stdout);
        }
        if (statusDue) {
            dds_subscription_matched_status_t matched{};
            dds_liveliness_changed_status_t alive{};
            dds_requested_deadline_missed_status_t missedDeadlines{};
            dds_requested_incompatible_qos_status_t incompatible{};
            dds_get_requested_incompatible_qos_status(dds.endpoint, &incompatible);
            dds_get_subscription_matched_status(dds.endpoint, &matched);
            dds_get_liveliness_changed_status(dds.endpoint, &alive);
            dds_get_requested_deadline_missed_status(dds.endpoint, &missedDeadlines);
            std::string lat = "latency n/a";
            if (count > 0) lat = "latency p50 " + Ms(p50) + " p99 " + Ms(p99) + " max " + Ms(max);
            if (negative > 0) lat += " (" + std::to_string(negative) + " from a clock ahead of ours)";
            std::string refused;
            if (incompatible.total_count > 0)
                refused = ", " + std::to_string(incompatible.total_count) +
                          " senders refused for incompatible QoS (best effort to a reliable receiver?)";
            std::printf("receive: %llu samples/s, %s, missed %llu, senders %u alive of %u, deadline misses %u%s, %s\n",
                        static_cast<unsigned long long>(inSecond), lat.c_str(), static_cast<unsigned long long>(missed),
                        alive.alive_count, matched.current_count, missedDeadlines.total_count, refused.c_str(),
                        status.c_str());
            std::fflush(stdout);
            nextStatus += kStatusNs;
            if (nextStatus <= now) nextStatus = now + kStatusNs;
        }
    }

    // Deleting the reader waits for a listener call under way.
    DeleteEndpoint(dds);
    std::printf("receive: stopped; %llu samples missed in all\n", static_cast<unsigned long long>(sh->seq.Missed()));
    std::fflush(stdout);
    ReleaseSharedRecord(record.mapping, record.view);
    return kExitOk;
}

}  // namespace relay
