// The vehicle's side: the shared record, read as the plug-in reads it, onto
// the DDS topic.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cyclone_config.h"
#include "driving_inputs.h"
#include "relay_clock.h"
#include "relay_dds.h"
#include "relay_modes.h"
#include "relay_net.h"
#include "relay_output.h"
#include "shared_record/shared_record.h"

namespace relay {
namespace {

// SequenceTracker::kFastestNs holds the same period and bounds the gaps that the receiver
// believes, so the two must change together.
constexpr std::int64_t kPollNs = 500'000;         // the record is read every 0.5 ms
constexpr std::int64_t kRefreshNs = 10'000'000;   // and published at least every 10 ms
constexpr std::int64_t kRetryNs = 1'000'000'000;  // a missing record is looked for once a second
constexpr std::int64_t kStatusNs = 1'000'000'000;
// A poll later than this after the one before may have let a value go by
// unseen (the bridge publishes at most once a millisecond).
constexpr std::int64_t kLatePollNs = 1'000'000;

// Either both members are set or the record is not held; a non-null view is the test. The holder
// must unmap the view and close the handle.
struct HeldRecord {
    MappingHandle handle = 0;
    const TShareMsg* view = nullptr;
};

// Opens the record for reading; an empty HeldRecord and the reason when it
// cannot.
HeldRecord OpenRecord(std::string& why) {
    const SharedRecordHandle h = OpenSharedRecordForReading();
    if (h.status != ShmStatus::Ok) {
        why = ShmStatusText(h.status);
        if (h.sysError != 0) why += std::string(" (") + std::strerror(h.sysError) + ")";
        return {};
    }
    const TShareMsg* view = MapSharedRecordForReading(h.handle);
    // The reason is built from errno before the handle is closed, since closing may change errno.
    if (view == nullptr) {
        why = std::string("the record could not be mapped (") + std::strerror(errno) + ")";
        CloseSharedRecord(h.handle);
        return {};
    }
    return {h.handle, view};
}

// Sleeps to an absolute time, so the work done in a poll does not lengthen the period, and a time
// already past returns at once.
void SleepUntil(std::int64_t monoNs) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(monoNs / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(monoNs % 1'000'000'000);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);  // EINTR: the caller looks at `stop`
}

}  // namespace

// One loop does everything: it looks for the record until it has it, polls it, publishes on change
// or when a refresh is due, and prints a status line each second. A missing record is no failure,
// only a reason to wait; a failed endpoint ends the call before the loop. The stop flag is read
// once per pass, so a stop takes effect after the current sleep, or sooner if a signal interrupts
// it.
int RunSender(const Options& o, const std::atomic<bool>& stop) {
    DdsEndpoint dds = CreateEndpoint(o);
    if (!dds.error.empty()) {
        std::fprintf(stderr, "velmar-relay send: %s\n", dds.error.c_str());
        return kExitFailure;
    }
    SayF("send: domain %d, topic %s, %s, %s\n", o.domain, o.topic.c_str(),
         DiscoveryText(o, InterfaceHasMulticast(o.interface)).c_str(), o.reliable ? "reliable" : "best effort");

    HeldRecord record;
    std::string why, lastWhy;
    velmar_DrivingInputs sample{};
    bool published = false;
    std::uint64_t sentInSecond = 0, failedWrites = 0, latePolls = 0;
    // nextRetry starts at now, so the first pass tries the record without waiting. Intervals use
    // the monotonic clock, which a change of the wall clock does not disturb.
    std::int64_t now = MonoNs(), nextPoll = now, nextRetry = now, lastPublish = 0, nextStatus = now + kStatusNs;
    std::int64_t lastPoll = 0, readerlessSince = 0;
    dds_return_t lastWriteError = 0;

    while (!stop.load(std::memory_order_relaxed)) {
        now = MonoNs();
        // Once opened, the record is kept until the loop ends and is not looked for again.
        if (record.view == nullptr && now >= nextRetry) {
            record = OpenRecord(why);
            nextRetry = now + kRetryNs;
            // Retries go on every second, but a line is printed only when the reason differs from
            // the last one printed.
            if (record.view == nullptr && why != lastWhy) {
                SayF("send: waiting for the shared record: %s; trying again every second\n", why.c_str());
                lastWhy = why;
            } else if (record.view != nullptr) {
                Say("send: holding the shared record\n");
                lastWhy.clear();
            }
        }
        if (record.view != nullptr) {
            // lastPoll is 0 until the first read, which has no earlier poll to be late against.
            if (lastPoll != 0 && now - lastPoll > kLatePollNs) ++latePolls;
            lastPoll = now;
            float s = 0, t = 0, b = 0;
            // The fields are read one by one, so a sample may mix old and new values; the next
            // poll sees the rest as a change.
            ReadDrivingInputs(record.view, s, t, b);
            // Bits are compared, not float values: an unchanged NaN is no change, though it never
            // equals itself, while 0.0 turning into -0.0 is one.
            const bool changed = std::memcmp(&s, &sample.steering, 4) != 0 ||
                                 std::memcmp(&t, &sample.throttle, 4) != 0 ||
                                 std::memcmp(&b, &sample.brake, 4) != 0;
            // Polls fall on a 0.5 ms grid: the one nearest 10 ms after the
            // last sample refreshes it, not the one after that.
            if (!published || changed || now - lastPublish >= kRefreshNs - kPollNs / 2) {
                std::memcpy(&sample.steering, &s, 4);
                std::memcpy(&sample.throttle, &t, 4);
                std::memcpy(&sample.brake, &b, 4);
                // The first sample is number 1. The number is used up even when the write fails,
                // so a receiver can see the loss as a gap.
                ++sample.seq;
                // Wall time, because the receiver on another machine can only compare the stamp
                // with its own wall clock.
                sample.sent_ns = WallNs();
                const dds_return_t rc = dds_write(dds.endpoint, &sample);
                if (rc == DDS_RETCODE_OK) {
                    ++sentInSecond;
                } else {
                    ++failedWrites;
                    lastWriteError = rc;
                }
                published = true;
                // Set after a failed write too: unchanged values then wait for the next refresh
                // instead of being tried again at every poll.
                lastPublish = now;
            }
        }
        if (now >= nextStatus) {
            dds_publication_matched_status_t matched{};
            dds_get_publication_matched_status(dds.endpoint, &matched);
            // Holds the time of the first status check that found no reader; 0 means there is one.
            // Later checks keep that time until a reader appears.
            if (matched.current_count == 0 && readerlessSince == 0) readerlessSince = WallNs();
            if (matched.current_count > 0) readerlessSince = 0;
            const std::string readers = matched.current_count > 0
                                            ? "readers " + std::to_string(matched.current_count)
                                            : "no reader since " + WallText(readerlessSince);
            if (record.view == nullptr)
                SayF("send: waiting for the shared record, %s\n", readers.c_str());
            else
                SayF("send: %llu samples/s, seq %llu, %s, late polls %llu, write failures %llu%s%s%s\n",
                     static_cast<unsigned long long>(sentInSecond), static_cast<unsigned long long>(sample.seq),
                     readers.c_str(), static_cast<unsigned long long>(latePolls),
                     static_cast<unsigned long long>(failedWrites), lastWriteError != 0 ? " (last: " : "",
                     lastWriteError != 0 ? (std::string(dds_strretcode(lastWriteError)) + ")").c_str() : "",
                     SharedRecordCut(record.view)
                         ? ", the shared record was cut short by another program (zeros are sent)"
                         : "");
            sentInSecond = 0;
            nextStatus += kStatusNs;
            // After a long stall the missed status lines are skipped, not printed in a row.
            if (nextStatus <= now) nextStatus = now + kStatusNs;
        }
        nextPoll += kPollNs;
        // If the poll due at 10.0 ms starts at 12.3 ms, the next is due at 12.8 ms, and the grid
        // goes on from there.
        if (nextPoll <= now) nextPoll = now + kPollNs;  // fell behind: no burst to catch up
        SleepUntil(nextPoll);
    }

    SayF("send: stopped after %llu samples\n", static_cast<unsigned long long>(sample.seq));
    DeleteEndpoint(dds);
    if (record.view != nullptr) {
        // The view goes before the handle it was mapped from.
        UnmapSharedRecord(record.view);
        CloseSharedRecord(record.handle);
    }
    return kExitOk;
}

}  // namespace relay
