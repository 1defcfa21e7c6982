// The DDS side of the relay: one participant in the chosen domain with the
// relay's Cyclone configuration, the topic, and the control-stream QoS.
//
// QoS, on both ends: keep-last 1 (the newest value wins; nothing queues up
// behind a stale one), best effort (a lost sample is replaced by the next
// one within 10 ms at most; a retransmission would only bring an older
// value; --reliability reliable is there to measure against), volatile. The writer offers a 20 ms deadline (it publishes at
// least every 10 ms); the reader asks for its --deadline-ms (20 ms or more),
// so the two always match. Liveliness is automatic with a 1 s lease: a
// sender whose process is gone is seen as not alive.
#pragma once

#include <dds/dds.h>

#include <string>

#include "relay_options.h"

namespace relay {

inline constexpr dds_duration_t kWriterDeadline = DDS_MSECS(20);
inline constexpr dds_duration_t kWriterLease = DDS_SECS(1);

struct DdsEndpoint {
    dds_entity_t domain = 0;
    dds_entity_t participant = 0;
    dds_entity_t endpoint = 0;  // the writer or the reader
    std::string error;          // set when creation failed
};

// Creates the participant, the topic and a writer (send) or reader
// (receive). On failure `error` says which step and why; what was made is
// deleted again.
DdsEndpoint CreateEndpoint(const Options& options);

// Deletes the participant and everything in it.
void DeleteEndpoint(DdsEndpoint& endpoint);

}  // namespace relay
