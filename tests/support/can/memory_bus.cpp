/*
 * Turns the frames a test queues into ReceivedFrame entries for the memory buses, and passes opens
 * and writes on to the registry, counting the opens and showing each write to the hook. Opening
 * also tells the channel its handle, which the channel then stamps on the frames it writes.
 */
#include "memory_bus.h"

#include <chrono>

MemoryCanBus::MemoryCanBus(Options options) : buses_(options), devices_(buses_), registry_({&devices_}) {
    registry_.Pin({"memory", "bus0"});
}

void MemoryCanBus::QueueFrame(const CanFrameEntry& frame, int bus) { QueueFrames({frame}, bus); }

void MemoryCanBus::QueueFrames(const std::vector<CanFrameEntry>& frames, int bus) {
    std::vector<ReceivedFrame> received(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        CanFrame& f = received[i].frame;
        f.id = static_cast<std::uint32_t>(frames[i].id);
        f.flags = frames[i].flags;
        f.dlc = frames[i].dlc;
        for (std::uint32_t b = 0; b < kClassicMaxData; ++b) f.data[b] = frames[i].data[b];
        received[i].timeMs = frames[i].time;
    }
    buses_.Queue(received.data(), received.size(), bus);
}

void MemoryCanBus::QueueFrame(const CanFrame& frame, int bus) {
    ReceivedFrame r{frame, 0};
    // Stamped here although Queue would fill in a zero timeUs too: timeMs is derived from it below
    // and would otherwise stay 0.
    if (r.frame.timeUs == 0)
        r.frame.timeUs = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // Microseconds to milliseconds, cut to 32 bits: 1234567 us gives 1234, while a time since the
    // epoch wraps modulo 2^32.
    r.timeMs = static_cast<std::uint32_t>(r.frame.timeUs / 1000);
    buses_.Queue(&r, 1, bus);
}

int MemoryCanBus::OpenCalls() const {
    std::lock_guard lock(mutex_);
    return openCalls_;
}

canHandle MemoryCanBus::OpenChannel(int channel, int flags) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the registry answers, so failed opens count too.
        ++openCalls_;
    }
    const canHandle handle = registry_.OpenChannel(channel, flags);
    // Every channel of this registry is a memory bus's.
    if (handle >= 0) static_cast<MemoryChannel*>(registry_.Channel(handle))->SetHandle(handle);
    return handle;
}

canStatus MemoryCanBus::Write(canHandle handle, const CanFrame& frame) {
    WriteAttempt attempt{{handle, static_cast<std::int32_t>(frame.id), {}, frame.dlc, frame.flags}, canOK};
    for (std::uint32_t i = 0; i < kFdMaxData; ++i) attempt.frame.data[i] = frame.data[i];
    attempt.status = registry_.Write(handle, frame);
    if (onWrite_) onWrite_(attempt);
    return attempt.status;
}
