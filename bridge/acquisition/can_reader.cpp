#include "acquisition/can_reader.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "acquisition/bridge_state.h"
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

void Publish() noexcept {
    TShareMsg* view = Bridge().view.load();
    if (view == nullptr) return;
    VehicleSignals& s = Signals();
    PublishDrivingInputs(view, s.steering.load(std::memory_order_relaxed), s.throttle.load(std::memory_order_relaxed),
                         s.brake.load(std::memory_order_relaxed));
}

}  // namespace

ReaderPacing& DefaultReaderPacing() noexcept {
    static SleepPacing pacing;
    return pacing;
}

void CanReaderThread(std::stop_token stop, ControlTexts& dialog) {
    CanReaderThread(stop, dialog, DefaultReaderPacing());
}

void CanReaderThread(std::stop_token stop, ControlTexts& dialog, ReaderPacing& pacing) {
    CanFrameEntry buffer[kReaderBatch];
    int lastBatch = 0;
    while (!stop.stop_requested()) {
        pacing.Pause(stop, lastBatch);
        lastBatch = 0;
        for (int i = 0; i < kReaderBatch && !stop.stop_requested(); ++i) {
            CanFrameEntry& e = buffer[i];
            if (canReadWait(Bridge().channelHandle.load(), &e.id, e.data, &e.dlc, &e.flags, &e.time,
                            kReaderReadTimeoutMs) != canOK)
                break;
            ++lastBatch;
            DecodeFrame(e, dialog);
            if (stop.stop_requested()) break;
            Publish();
        }
    }
}
