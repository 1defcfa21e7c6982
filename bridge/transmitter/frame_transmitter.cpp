#include "transmitter/frame_transmitter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <exception>
#include <mutex>

#include "acquisition/bridge_state.h"
#include "can/can_layer.h"

namespace {

constexpr std::int32_t kFirstId = 0x1A3;
constexpr std::int32_t kSecondId = 0x137;
constexpr auto kPeriod = std::chrono::milliseconds(10);

// The senders started so far. A list, so the thread objects handed out keep
// their address while more are added.
struct SenderList {
    std::mutex mutex;
    std::list<std::jthread> threads;
};

std::atomic<std::uint64_t> g_refused{0};

void Send(canHandle handle, std::int32_t id, const std::uint8_t (&bytes)[8]) noexcept {
    // Through -1 (no channel yet) a write fails by design; that is not counted.
    if (canWrite(handle, id, bytes, 8, 0) != canOK && handle >= 0) g_refused.fetch_add(1, std::memory_order_relaxed);
}

SenderList& Senders() {
    static SenderList senders;
    return senders;
}

}  // namespace

void CanTestSenderThread(std::stop_token stop) {
    // Filled once; the loop prepares and allocates nothing.
    const std::uint8_t first[8] = {0x5A, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t second[8] = {0, 0, 0, 0x5A, 0, 0, 0, 0};
    std::atomic<canHandle>& channel = Bridge().channelHandle;

    while (!stop.stop_requested()) {
        // Sleep first: the first pair goes out one period after the start.
        // No drift correction: a cycle is the sleep plus the two writes.
        std::this_thread::sleep_for(kPeriod);
        if (stop.stop_requested()) break;
        // The handle is read before each write, so a sender started before
        // Connect CAN writes through -1 (and fails quietly) until the channel
        // is open, then sends on it without being restarted.
        Send(channel.load(), kFirstId, first);
        Send(channel.load(), kSecondId, second);
    }
}

std::jthread* StartTestSender() noexcept {
    SenderList& senders = Senders();
    std::lock_guard lock(senders.mutex);
    try {
        std::jthread thread(CanTestSenderThread);
        return &senders.threads.emplace_back(std::move(thread));
    } catch (const std::exception&) {
        // No thread (std::system_error) or no room for it in the list: the
        // jthread, if it was made, stops and joins as it goes.
        return nullptr;
    }
}

void StopAllTestSenders() noexcept {
    SenderList& senders = Senders();
    std::list<std::jthread> stopping;
    {
        std::lock_guard lock(senders.mutex);
        stopping.swap(senders.threads);
    }
    // Ask all of them first, so they wind down together rather than one
    // period after another; the list's destruction then joins each.
    for (std::jthread& t : stopping) t.request_stop();
}

std::uint64_t TestFramesRefused() noexcept { return g_refused.load(std::memory_order_relaxed); }
