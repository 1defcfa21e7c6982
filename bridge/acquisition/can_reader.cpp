#include "acquisition/can_reader.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "acquisition/bridge_state.h"
#include "acquisition/profile_decoder.h"
#include "acquisition/record_watch.h"
#include "can/can_frame.h"
#include "decoder/decode_frame.h"

namespace {

class SleepPacing final : public ReaderPacing {
public:
    void Pause(std::stop_token stop, int) override {
        // A private mutex and condition only to make the sleep end on stop.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, stop, std::chrono::milliseconds(kReaderPauseMs), [] { return false; });
    }
};

class NoPacing final : public ReaderPacing {
public:
    void Pause(std::stop_token, int) override {}
};

// Whether the record was written. With a profile its decoder publishes
// from the values it keeps; else the built-in scales apply to Signals().
bool Publish(RecordWatch& watch, ReaderStats* stats, const ProfileDecoder* profile) noexcept {
    TShareMsg* view = Bridge().view.load();
    if (view == nullptr) return false;
    if (stats != nullptr && watch.ChangedByOthers(view)) stats->foreignWrites.fetch_add(1, std::memory_order_relaxed);
    if (profile != nullptr) {
        profile->Publish(view);
    } else {
        VehicleSignals& s = Signals();
        PublishDrivingInputs(view, s.steering.load(std::memory_order_relaxed),
                             s.throttle.load(std::memory_order_relaxed), s.brake.load(std::memory_order_relaxed));
    }
    if (stats != nullptr) watch.Remember(view);
    return true;
}

std::int64_t NowUs() noexcept {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A frame the decoder passed over, counted where the status line finds it:
// an error frame under each class it carries, an FD frame on its own, any
// other as not decoded.
void CountNotDecoded(ReaderStats& stats, const CanFrameEntry& e) noexcept {
    if ((e.flags & canMSG_ERROR_FRAME) != 0) {
        ForEachErrorClass(static_cast<std::uint32_t>(e.id),
                          [&](std::size_t i) { stats.errorFrames[i].fetch_add(1, std::memory_order_relaxed); });
        return;
    }
    ((e.flags & canFDMSG_FDF) != 0 ? stats.fdNotDecoded : stats.notDecoded).fetch_add(1, std::memory_order_relaxed);
}

// One frame into the reader's buffer entry, as canReadWait puts it there:
// only the bytes the frame carries, so a short frame leaves the rest of the
// entry as it was. The entry's time is the device's receive time in
// milliseconds (wrapping); nothing downstream reads it. `frame` keeps the
// whole frame (all of an FD frame's bytes) for a profile's decoder.
canStatus ReadInto(ChannelInfo& source, canHandle handle, CanFrameEntry& e, CanFrame& frame, std::int64_t& receivedUs) {
    const canStatus status = source.ReadWaitStamped(handle, frame, kReaderReadTimeoutMs);
    if (status != canOK) return status;
    e.id = static_cast<std::int32_t>(frame.id);
    if ((frame.flags & canMSG_RTR) == 0)
        for (std::uint32_t i = 0; i < frame.dlc && i < 8; ++i) e.data[i] = frame.data[i];
    e.dlc = frame.dlc;
    e.flags = frame.flags;
    e.time = static_cast<std::uint32_t>(frame.timeUs / 1000);
    receivedUs = frame.timeUs;
    return canOK;
}

}  // namespace

ReaderPacing& DefaultReaderPacing() noexcept {
    static SleepPacing pacing;
    return pacing;
}

ReaderPacing& ImmediateReaderPacing() noexcept {
    static NoPacing pacing;
    return pacing;
}

ReaderPacing& ReaderPacingOf(ReaderPacingKind kind) noexcept {
    return kind == ReaderPacingKind::immediate ? ImmediateReaderPacing() : DefaultReaderPacing();
}

void CanReaderThread(std::stop_token stop, ControlTexts& dialog) {
    CanReaderThread(stop, dialog, DefaultReaderPacing());
}

void CanReaderThread(std::stop_token stop, ControlTexts& dialog, ReaderPacing& pacing) {
    CanReaderThread(stop, dialog, pacing, nullptr, nullptr);
}

void CanReaderThread(std::stop_token stop, ControlTexts& dialog, ReaderPacing& pacing, ChannelInfo* source,
                     ReaderStats* stats) {
    CanReaderThread(stop, dialog, pacing, source, stats, nullptr);
}

void CanReaderThread(std::stop_token stop, ControlTexts& dialog, ReaderPacing& pacing, ChannelInfo* source,
                     ReaderStats* stats, const vehicle::VehicleProfile* profile) {
    CanFrameEntry buffer[kReaderBatch];
    CanFrame frame;
    // Built before the loop: decoding through it allocates nothing.
    std::optional<ProfileDecoder> decoder;
    if (profile != nullptr) decoder.emplace(*profile);
    RecordWatch watch;
    int lastBatch = 0;
    while (!stop.stop_requested()) {
        pacing.Pause(stop, lastBatch);
        lastBatch = 0;
        for (int i = 0; i < kReaderBatch && !stop.stop_requested(); ++i) {
            CanFrameEntry& e = buffer[i];
            const canHandle handle = Bridge().channelHandle.load();
            std::int64_t receivedUs = 0;
            const canStatus status =
                source != nullptr ? ReadInto(*source, handle, e, frame, receivedUs)
                                  : canReadWait(handle, &e.id, e.data, &e.dlc, &e.flags, &e.time, kReaderReadTimeoutMs);
            if (status != canOK) break;
            ++lastBatch;
            if (stats != nullptr) stats->frames.fetch_add(1, std::memory_order_relaxed);
            const Decoded decoded = !decoder         ? DecodeFrame(e, dialog)
                                    : source != nullptr ? decoder->Decode(frame, dialog)
                                                        : decoder->Decode(e, dialog);
            if (stats != nullptr && decoded == Decoded::nothing) CountNotDecoded(*stats, e);
            if (stats != nullptr && decoder)
                stats->valuesNotFinite.store(decoder->NotFinite(), std::memory_order_relaxed);
            if (stop.stop_requested()) break;
            const bool published = Publish(watch, stats, decoder ? &*decoder : nullptr);
            if (stats == nullptr) continue;
            // The clock is read once per frame at most: after a stamped
            // publication for its age, which then times an input frame
            // too; else only for an input frame.
            std::int64_t nowUs = 0;
            if (published) {
                stats->published.fetch_add(1, std::memory_order_relaxed);
                if (receivedUs != 0) {
                    nowUs = NowUs();
                    stats->ages.Record(nowUs - receivedUs);
                } else {
                    stats->unstamped.fetch_add(1, std::memory_order_relaxed);
                }
            }
            if (decoded == Decoded::drivingInputs)
                stats->lastInputUs.store(nowUs != 0 ? nowUs : NowUs(), std::memory_order_relaxed);
        }
    }
}
