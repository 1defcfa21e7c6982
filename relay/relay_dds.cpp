/*
 * Builds the relay's DDS entities in the order they depend on each other: domain, participant,
 * topic, then one writer or reader according to the mode. A negative return code at a step becomes
 * a one-line error and ends the work there. DeleteEndpoint serves a finished endpoint and a
 * half-built one alike, because it acts only on positive handles. Cyclone's log lines pass through
 * a process-wide sink whose state is two atomics.
 */
#include "relay_dds.h"

#include <dds/ddsrt/log.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "cyclone_config.h"
#include "driving_inputs.h"
#include "relay_net.h"

namespace relay {
namespace {

std::string Why(const char* step, dds_return_t rc) {
    return std::string(step) + " failed: " + dds_strretcode(rc);
}

// Cyclone's own log lines, at most one a second: a cut link makes every
// datagram fail, and the status lines already say that the link is silent.
// The sink is called from Cyclone's threads, hence the atomics.
std::atomic<std::int64_t> gNextLogNs{0};
std::atomic<std::uint64_t> gLogSuppressed{0};

void RateLimitedLog(void*, const dds_log_data_t* data) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t now = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    std::int64_t next = gNextLogNs.load(std::memory_order_relaxed);
    // A thread that finds the second over must still win the exchange; if several arrive together,
    // the losers count their lines as suppressed. A line printed at 5.0 s moves the gate to 6.0 s,
    // so lines at 5.2 s and 5.9 s only raise the count.
    if (now < next || !gNextLogNs.compare_exchange_strong(next, now + 1'000'000'000, std::memory_order_relaxed)) {
        gLogSuppressed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Reading and clearing in one step keeps an increment from another thread from getting lost in
    // between.
    const std::uint64_t suppressed = gLogSuppressed.exchange(0, std::memory_order_relaxed);
    if (suppressed > 0)
        std::fprintf(stderr, "velmar-relay: (%llu more DDS log lines not shown)\n", static_cast<unsigned long long>(suppressed));
    std::fwrite(data->message, 1, data->size, stderr);
    if (data->size == 0 || data->message[data->size - 1] != '\n') std::fputc('\n', stderr);
}

dds_qos_t* ControlQos(const Options& o) {
    dds_qos_t* q = dds_create_qos();
    dds_qset_history(q, DDS_HISTORY_KEEP_LAST, 1);
    dds_qset_reliability(q, o.reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT, DDS_MSECS(10));
    dds_qset_durability(q, DDS_DURABILITY_VOLATILE);
    if (o.mode == Mode::Send) {
        dds_qset_deadline(q, kWriterDeadline);
        dds_qset_liveliness(q, DDS_LIVELINESS_AUTOMATIC, kWriterLease);
        // Who this is, for a receiver that hears more than one sender.
        const std::string label = SenderLabel();
        dds_qset_userdata(q, label.data(), label.size());
    } else {
        dds_qset_deadline(q, DDS_MSECS(o.deadlineMs));
        // DDS matches the two only if the lease offered (1 s) is no longer than the one asked for
        // (2 s).
        dds_qset_liveliness(q, DDS_LIVELINESS_AUTOMATIC, 2 * kWriterLease);
    }
    return q;
}

}  // namespace

DdsEndpoint CreateEndpoint(const Options& o) {
    DdsEndpoint e;
    dds_set_log_sink(RateLimitedLog, nullptr);
    const auto domain = static_cast<dds_domainid_t>(o.domain);
    // Creating the domain explicitly, before the participant, is what applies this configuration;
    // a participant alone would bring the domain up with Cyclone's defaults.
    e.domain = dds_create_domain(domain, CycloneConfig(o).c_str());
    if (e.domain < 0) {
        e.error = Why(("creating DDS domain " + std::to_string(o.domain)).c_str(), e.domain);
        e.domain = 0;
        return e;
    }
    e.participant = dds_create_participant(domain, nullptr, nullptr);
    if (e.participant < 0) {
        e.error = Why("creating the DDS participant", e.participant);
        e.participant = 0;
        // Only the domain is left to delete: the participant was just zeroed, since a negative
        // code is no handle. The error text survives the call.
        DeleteEndpoint(e);
        return e;
    }
    const dds_entity_t topic = dds_create_topic(e.participant, &velmar_DrivingInputs_desc, o.topic.c_str(), nullptr, nullptr);
    if (topic < 0) {
        e.error = Why(("creating topic '" + o.topic + "'").c_str(), topic);
        DeleteEndpoint(e);
        return e;
    }
    dds_qos_t* q = ControlQos(o);
    e.endpoint = o.mode == Mode::Send ? dds_create_writer(e.participant, topic, q, nullptr)
                                      : dds_create_reader(e.participant, topic, q, nullptr);
    dds_delete_qos(q);
    if (e.endpoint < 0) {
        e.error = Why(o.mode == Mode::Send ? "creating the DDS writer" : "creating the DDS reader", e.endpoint);
        DeleteEndpoint(e);
    }
    return e;
}

// Deleting the participant takes its topic and its writer or reader along, so `endpoint` needs no
// delete of its own. The zeroed handles make a second call do nothing.
void DeleteEndpoint(DdsEndpoint& e) {
    if (e.participant > 0) dds_delete(e.participant);
    if (e.domain > 0) dds_delete(e.domain);
    e.domain = 0;
    e.participant = 0;
    e.endpoint = 0;
}

}  // namespace relay
