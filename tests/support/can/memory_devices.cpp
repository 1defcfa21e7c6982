/*
 * Keeps the in-memory buses: a queue of frames to read for each bus, one record of written frames
 * and the last settings, all under one mutex with one condition variable. A test fills the queues
 * through Queue, a channel's Read empties them through Take, and its Write ends in Put; these
 * three wake the waiting threads. Opening a device matches its interface name against the bus
 * names, and the channel made from it holds a reference to the buses, which must outlive it.
 */
#include "memory_devices.h"

#include <chrono>
#include <string>

namespace {

std::string BusName(int bus) { return "bus" + std::to_string(bus); }

std::int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

MemoryBuses::MemoryBuses(Options options)
    : options_(options), queues_(static_cast<std::size_t>(options.channels > 0 ? options.channels : 0)) {}

void MemoryBuses::Queue(const ReceivedFrame* frames, std::size_t count, int bus) {
    const std::int64_t now = NowUs();
    {
        std::lock_guard lock(mutex_);
        // at() throws std::out_of_range for a bus that does not exist; a negative number becomes a
        // huge index and throws as well.
        std::deque<ReceivedFrame>& queue = queues_.at(static_cast<std::size_t>(bus));
        for (std::size_t i = 0; i < count; ++i) {
            ReceivedFrame f = frames[i];
            if (f.frame.timeUs == 0) f.frame.timeUs = now;
            queue.push_back(f);
        }
    }
    // Readers of different buses and both WaitUntil calls sleep on this one condition variable, so
    // waking a single thread could pick one whose condition still fails.
    changed_.notify_all();
}

void MemoryBuses::FailNextReads(int count) {
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier count: 3, then one read, then a call with 1 leaves one
    // failure, not three.
    failReads_ = count;
}

std::vector<WrittenFrame> MemoryBuses::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::size_t MemoryBuses::QueuedCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& q : queues_) n += q.size();
    return n;
}

std::size_t MemoryBuses::QueuedCount(int bus) const {
    std::lock_guard lock(mutex_);
    return queues_.at(static_cast<std::size_t>(bus)).size();
}

int MemoryBuses::ReadCalls() const {
    std::lock_guard lock(mutex_);
    return readCalls_;
}

std::uint32_t MemoryBuses::LastBitRate() const {
    std::lock_guard lock(mutex_);
    return bitRate_;
}

std::uint32_t MemoryBuses::LastDataBitRate() const {
    std::lock_guard lock(mutex_);
    return dataBitRate_;
}

bool MemoryBuses::IsBusOn() const {
    std::lock_guard lock(mutex_);
    return busOn_;
}

bool MemoryBuses::WaitUntilDrained(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // Drained means taken off the queues; a reader may still be working on the last frame when
    // this returns true.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        for (const auto& q : queues_)
            if (!q.empty()) return false;
        return true;
    });
}

bool MemoryBuses::WaitUntilWritten(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // Compares with the total since construction: with three frames already written, a count of 3
    // returns true at once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return written_.size() >= count; });
}

canStatus MemoryBuses::Take(int bus, ReceivedFrame& out, std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    ++readCalls_;
    // Checked before the wait, so a forced failure costs no time and leaves the queued frames for
    // later reads.
    if (failReads_ > 0) {
        --failReads_;
        return canERR_NOMSG;
    }
    std::deque<ReceivedFrame>& queue = queues_[static_cast<std::size_t>(bus)];
    // The condition is tested under the lock, so two channels on one bus cannot take the same
    // frame; a timeout of 0 merely polls.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue.empty(); }))
        return canERR_NOMSG;
    out = queue.front();
    queue.pop_front();
    lock.unlock();
    // Wakes WaitUntilDrained, which may have been waiting for this frame to go.
    changed_.notify_all();
    return canOK;
}

void MemoryBuses::Put(const WrittenFrame& frame) {
    {
        std::lock_guard lock(mutex_);
        written_.push_back(frame);
    }
    changed_.notify_all();
}

void MemoryBuses::NoteBitRate(std::uint32_t bitsPerSecond) {
    std::lock_guard lock(mutex_);
    bitRate_ = bitsPerSecond;
}

void MemoryBuses::NoteDataBitRate(std::uint32_t bitsPerSecond) {
    std::lock_guard lock(mutex_);
    dataBitRate_ = bitsPerSecond;
}

void MemoryBuses::NoteBusOn() {
    std::lock_guard lock(mutex_);
    busOn_ = true;
}

MemoryChannel::MemoryChannel(MemoryBuses& buses, CanDeviceId id, int bus)
    : buses_(buses), id_(std::move(id)), bus_(bus) {}

canStatus MemoryChannel::SetBitRate(std::uint32_t bitsPerSecond) {
    // 1000000 is still accepted and 1000001 is not; a refused rate leaves the last noted one
    // unchanged.
    if (bitsPerSecond == 0 || bitsPerSecond > 1000000) return canERR_PARAM;
    buses_.NoteBitRate(bitsPerSecond);
    return canOK;
}

canStatus MemoryChannel::SetDataBitRate(std::uint32_t bitsPerSecond) {
    if (buses_.Settings().classicOnly) return canERR_NOT_SUPPORTED;
    if (bitsPerSecond == 0) return canERR_PARAM;
    buses_.NoteDataBitRate(bitsPerSecond);
    return canOK;
}

canStatus MemoryChannel::BusOn() {
    onBus_.store(true);
    buses_.NoteBusOn();
    return canOK;
}

canStatus MemoryChannel::Read(ReceivedFrame& out, std::uint32_t timeoutMs) {
    const canStatus status = buses_.Take(bus_, out, timeoutMs);
    if (status == canOK) received_.fetch_add(1);
    return status;
}

canStatus MemoryChannel::Write(const CanFrame& frame) {
    // Tested before the frame itself, so even a malformed frame gets this status off the bus.
    // Refused frames are neither recorded nor counted.
    if (!onBus_.load()) return canERR_NOTINITIALIZED;
    if (const canStatus s = CheckOutgoing(frame); s != canOK) return s;
    WrittenFrame w{handle_.load(), static_cast<std::int32_t>(frame.id), {}, frame.dlc, frame.flags};
    // A remote frame keeps its dlc but carries no data. A data frame with dlc 3 copies three bytes
    // and leaves the rest zero.
    if ((frame.flags & canMSG_RTR) == 0)
        for (std::uint32_t i = 0; i < frame.dlc && i < kFdMaxData; ++i) w.data[i] = frame.data[i];
    buses_.Put(w);
    written_.fetch_add(1);
    return canOK;
}

ReceiveCounters MemoryChannel::Counters() const {
    ReceiveCounters c;
    c.received = received_.load();
    // Read after received_ and under another guard, so a frame being taken at that moment can be
    // missing from both numbers.
    c.queued = buses_.QueuedCount(bus_);
    return c;
}

// Every write is on the bus by the time Write returns.
SendCounters MemoryChannel::FinishSending(std::chrono::milliseconds) {
    const std::uint64_t n = written_.load();
    return {n, n, 0};
}

std::vector<CanDeviceId> MemoryDevices::Adapters() {
    std::vector<CanDeviceId> out;
    for (int bus = 0; bus < buses_.Settings().channels; ++bus) out.push_back({"memory", BusName(bus)});
    return out;
}

OpenedDevice MemoryDevices::Open(const CanDeviceId& device) {
    int bus = -1;
    for (int b = 0; b < buses_.Settings().channels; ++b)
        if (device.interface == BusName(b)) bus = b;
    if (bus < 0)
        return OpenedDevice::Failed(canERR_NOTFOUND, "memory:" + device.interface + ": no such bus (the test made " +
                                                         std::to_string(buses_.Settings().channels) + ")");
    if (buses_.Settings().refuseOpen)
        return OpenedDevice::Failed(canERR_NOCHANNELS, "memory:" + device.interface + ": the test refuses every open");
    return {canOK, {}, std::make_unique<MemoryChannel>(buses_, device, bus)};
}
