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
#include <utility>
#include <vector>

#include "driving_inputs.h"
#include "cyclone_config.h"
#include "input_check.h"
#include "relay_clock.h"
#include "relay_dds.h"
#include "relay_modes.h"
#include "relay_net.h"
#include "relay_output.h"
#include "relay_senders.h"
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

// The record's three fields bit for bit (a NaN compares equal to itself).
struct Bits {
    std::uint32_t words[3] = {};
    bool operator==(const Bits&) const = default;
};
Bits ReadBits(const TShareMsg* view) {
    float f[3];
    ReadDrivingInputs(view, f[0], f[1], f[2]);
    Bits b;
    std::memcpy(b.words, f, sizeof b.words);
    return b;
}

// The three fields in the record's order: offsets 0, 4, 8.
void WriteRecord(TShareMsg* view, const velmar_DrivingInputs& s) {
    share_msg::StoreField(view->SteeringAngle, s.steering);
    share_msg::StoreField(view->GasPedal, s.throttle);
    share_msg::StoreField(view->BreakPedal, s.brake);
}

// A sender as the user can tell it: what its writer says of itself (a
// velmar-relay sender names its machine and process), else its DDS GUID.
// Peer text: printable ASCII only, at most 80 characters.
std::string SenderName(dds_entity_t reader, dds_instance_handle_t id) {
    dds_builtintopic_endpoint_t* e = dds_get_matched_publication_data(reader, id);
    if (e == nullptr) return "(a writer gone already)";
    std::string name;
    void* data = nullptr;
    std::size_t size = 0;
    if (e->qos != nullptr && dds_qget_userdata(e->qos, &data, &size) && data != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size && i < 80; ++i) name += bytes[i] >= ' ' && bytes[i] <= '~' ? static_cast<char>(bytes[i]) : '?';
        dds_free(data);
    }
    if (name.empty()) {
        name = "writer ";
        char hex[3];
        for (const unsigned char b : e->key.v) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            name += hex;
        }
    }
    dds_builtintopic_free_endpoint(e);
    return name;
}

// What the delivering thread (Cyclone's, in the listener) and the main
// thread (silence, status lines) share, under one mutex: the main thread
// takes it at most every 50 ms, so the delivering thread never waits long.
struct Shared {
    std::mutex mutex;
    TShareMsg* view = nullptr;
    std::int64_t deadlineNs = 0;
    bool any = false;  // a sample has arrived since the start
    bool silent = false;
    std::int64_t lastMono = 0, lastWall = 0;
    std::uint64_t inSecond = 0;
    Senders senders;
    LatencyHistogram latency;
    std::uint64_t refused = 0;  // samples of values no bridge publishes, not written
    char lastRefusal[64] = "";
    // Another writer of the record on this machine: the record no longer
    // holds what we left in it.
    bool wrote = false;
    Bits left;
    std::uint64_t foreignWrites = 0;
};

// One sample: to the record when it is the followed sender's and its
// values are such as a bridge publishes. Under sh.mutex.
void TakeSample(Shared& sh, const velmar_DrivingInputs& sample, dds_instance_handle_t writer, char (&say)[200],
                dds_instance_handle_t& tookOver) {
    const std::int64_t wall = WallNs(), now = MonoNs();
    const Senders::Verdict v = sh.senders.Accept(writer, sample.seq, now, sh.deadlineNs);
    ++sh.inSecond;
    if (v.write) {
        char why[64];
        if (RefusedBecause(sample.steering, sample.throttle, sample.brake, why) != nullptr) {
            ++sh.refused;
            std::memcpy(sh.lastRefusal, why, sizeof why);
        } else {
            if (sh.wrote && !(ReadBits(sh.view) == sh.left)) ++sh.foreignWrites;
            WriteRecord(sh.view, sample);
            sh.left = ReadBits(sh.view);
            sh.wrote = true;
        }
        sh.latency.Add(LatencyNs(sample.sent_ns, wall));
    }
    if (v.tookOver && v.hadOther) tookOver = writer;
    else if (v.write && v.kind == SequenceTracker::Kind::Restart)
        std::snprintf(say, sizeof say, "receive: the sender started again (sequence %llu after %llu)\n",
                      static_cast<unsigned long long>(sample.seq), static_cast<unsigned long long>(v.previousSeq));
    else if (v.write && v.kind == SequenceTracker::Kind::Jump)
        std::snprintf(say, sizeof say,
                      "receive: the sender's sequence jumped from %llu to %llu (counted as a jump, not as loss)\n",
                      static_cast<unsigned long long>(v.previousSeq), static_cast<unsigned long long>(sample.seq));
    else if (v.write && sh.silent)
        std::snprintf(say, sizeof say, "receive: link back after %.3f s of silence\n",
                      static_cast<double>(now - sh.lastMono) / 1e9);
    if (v.write) {
        sh.any = true;
        sh.silent = false;
        sh.lastMono = now;
        sh.lastWall = wall;
    }
}

// Takes every sample there is and writes it into the record at once, in
// the thread that received it: no second thread is woken per sample. Taking
// and writing happen under the mutex, so that two takers (the listener and
// the first call from the main thread) never write an older sample last.
// What is to be said is printed after the mutex is let go.
void OnDataAvailable(dds_entity_t reader, void* arg) {
    auto& sh = *static_cast<Shared*>(arg);
    LetRecordFaultsReachTheGuard();  // Cyclone's threads block every signal
    for (;;) {
        char say[200] = "";
        dds_instance_handle_t tookOver = 0;
        {
            std::lock_guard<std::mutex> lock(sh.mutex);
            velmar_DrivingInputs sample{};
            void* samples[1] = {&sample};
            dds_sample_info_t info{};
            if (dds_take(reader, samples, &info, 1, 1) != 1) return;
            if (!info.valid_data) {
                if (info.instance_state != DDS_IST_ALIVE) {
                    sh.senders.AllLeft();
                    std::snprintf(say, sizeof say, "receive: the sender has left; the record keeps the last values\n");
                }
            } else {
                TakeSample(sh, sample, info.publication_handle, say, tookOver);
            }
        }
        // Asked of DDS outside our mutex, which the main thread holds
        // around nothing but our own figures.
        if (tookOver != 0)
            Say("receive: the record follows the sender " + SenderName(reader, tookOver) +
                " now (the one before fell silent)\n");
        if (say[0] != '\0') Say(say);
    }
}

}  // namespace

int RunReceiver(const Options& o, const std::atomic<bool>& stop) {
    // When some program holds the record already (the plug-in, Velmar, a
    // second receiver) the receiver shares that memory, as Velmar would.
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
    sh->deadlineNs = static_cast<std::int64_t>(o.deadlineMs) * 1'000'000;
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
    SayF("receive: domain %d, topic %s, %s, %s, deadline %d ms; holding the shared record\n", o.domain,
         o.topic.c_str(), DiscoveryText(o, InterfaceHasMulticast(o.interface)).c_str(), o.reliable ? "reliable" : "best effort", o.deadlineMs);
    if (record.joined)
        Say("receive: warning: the shared record is held already by another program (the plug-in, Velmar or "
            "another receiver); this receiver shares it, and a second writer's values are counted as foreign "
            "writes\n");

    const std::int64_t deadlineNs = sh->deadlineNs;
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
        std::string silence, status, refused, foreign;
        bool statusDue = false;
        std::uint64_t inSecond = 0, missed = 0, negative = 0, far = 0, count = 0, jumps = 0;
        std::int64_t p50 = 0, p99 = 0, max = 0;
        std::size_t publishing = 0;
        std::uint64_t followed = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> others;  // id, samples not written this second
        std::vector<std::uint64_t> unnamed;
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
                far = latency.Far();
                p50 = latency.Quantile(0.5);
                p99 = latency.Quantile(0.99);
                max = latency.Max();
                inSecond = sh->inSecond;
                missed = sh->senders.Missed();
                jumps = sh->senders.Jumps();
                if (sh->refused > 0)
                    refused = ", refused " + std::to_string(sh->refused) + " (last: " + sh->lastRefusal + ")";
                if (sh->foreignWrites > 0) foreign = ", foreign writes " + std::to_string(sh->foreignWrites);
                status = !sh->any     ? "no sample yet"
                         : sh->silent ? "link silent since " + WallText(sh->lastWall) + " (last values held)"
                                      : "link alive";
                if (SharedRecordCut(sh->view))
                    status += ", the shared record was cut short by another program (the samples reach nobody)";
                followed = sh->senders.Followed();
                for (const Senders::Sender& s : sh->senders.All()) {
                    if (s.id != followed && s.inSecond > 0) others.emplace_back(s.id, s.inSecond);
                    if (s.name.empty()) unnamed.push_back(s.id);
                }
                publishing = sh->senders.TakeSecond();
                sh->inSecond = 0;
                sh->latency.Reset();
            }
        }
        if (!silence.empty()) Say(silence);
        if (statusDue) {
            // Names are asked of DDS outside the mutex, once per sender.
            std::vector<std::pair<std::uint64_t, std::string>> names;
            for (const std::uint64_t id : unnamed) names.emplace_back(id, SenderName(dds.endpoint, id));
            std::string followedName;
            std::vector<std::string> otherNames;
            {
                std::lock_guard<std::mutex> lock(sh->mutex);
                for (Senders::Sender& s : sh->senders.All())
                    for (const auto& [id, name] : names)
                        if (s.id == id) s.name = name;
                for (const Senders::Sender& s : sh->senders.All()) {
                    if (s.id == followed) followedName = s.name;
                    for (const auto& [id, n] : others)
                        if (s.id == id) otherNames.push_back(s.name + " (" + std::to_string(n) + " samples)");
                }
            }
            if (publishing > 1) {
                std::string line = "receive: " + std::to_string(publishing) + " senders publish on topic " + o.topic +
                                   ": the record follows " + (followed != 0 ? followedName : "none of them") +
                                   "; not written: ";
                for (std::size_t i = 0; i < otherNames.size(); ++i) line += (i > 0 ? ", " : "") + otherNames[i];
                Say(line + "\n");
            }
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
            if (far > 0) lat += " (" + std::to_string(far) + " from a clock over an hour behind ours)";
            std::string qos;
            if (incompatible.total_count > 0)
                qos = ", " + std::to_string(incompatible.total_count) +
                      " senders refused for incompatible QoS (best effort to a reliable receiver?)";
            std::string jumped;
            if (jumps > 0) jumped = ", sequence jumps " + std::to_string(jumps);
            SayF("receive: %llu samples/s, %s, missed %llu%s, senders %u alive of %u, deadline misses %u%s%s%s, %s\n",
                 static_cast<unsigned long long>(inSecond), lat.c_str(), static_cast<unsigned long long>(missed),
                 jumped.c_str(), alive.alive_count, matched.current_count, missedDeadlines.total_count,
                 refused.c_str(), foreign.c_str(), qos.c_str(), status.c_str());
            nextStatus += kStatusNs;
            if (nextStatus <= now) nextStatus = now + kStatusNs;
        }
    }

    // Deleting the reader waits for a listener call under way.
    DeleteEndpoint(dds);
    SayF("receive: stopped; %llu samples missed in all, %llu sequence jumps, %llu samples refused, %llu samples of "
         "other senders not written\n",
         static_cast<unsigned long long>(sh->senders.Missed()), static_cast<unsigned long long>(sh->senders.Jumps()),
         static_cast<unsigned long long>(sh->refused), static_cast<unsigned long long>(sh->senders.NotWritten()));
    ReleaseSharedRecord(record.mapping, record.view);
    return kExitOk;
}

}  // namespace relay
