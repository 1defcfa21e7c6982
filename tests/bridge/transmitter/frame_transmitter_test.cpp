// The test frame transmitter against the in-memory bus, with every write
// call (failed ones too) logged with its thread and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "acquisition/bridge_state.h"
#include "can/can_backend.h"
#include "support/can/memory_bus.h"
#include "transmitter/frame_transmitter.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct WriteCall {
    canHandle handle;
    std::int32_t id;
    std::uint8_t data[8];
    std::uint32_t dlc;
    std::uint32_t flags;
    canStatus status;
    std::thread::id thread;
    Clock::time_point at;
};

// Every write call the in-memory bus answers, with its thread and time,
// through the bus's write hook.
class WriteLog {
public:
    explicit WriteLog(MemoryCanBus& bus) {
        bus.OnWrite([this](const WriteAttempt& a) {
            const WrittenFrame& f = a.frame;
            WriteCall call{f.handle, f.id, {}, f.dlc, f.flags, a.status, std::this_thread::get_id(), Clock::now()};
            std::memcpy(call.data, f.data, sizeof call.data);
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
            }
            if (afterWrite) afterWrite(call);
        });
    }
    std::vector<WriteCall> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Runs on the writing thread after each write; set before any sender starts.
    std::function<void(const WriteCall&)> afterWrite;

private:
    mutable std::mutex mutex_;
    std::vector<WriteCall> calls_;
};

constexpr std::uint8_t kFirst[8] = {0x5A, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kSecond[8] = {0, 0, 0, 0x5A, 0, 0, 0, 0};

class TestSender : public ::testing::Test {
protected:
    void SetUp() override {
        Bridge().channelHandle.store(-1);
        SelectCanBackend(&bus_);
    }
    void TearDown() override {
        StopAllTestSenders();  // before the backend goes away
        SelectCanBackend(nullptr);
        Bridge().channelHandle.store(-1);
    }

    // Bounded wait for a condition the senders bring about.
    template <class Pred>
    static bool WaitFor(Pred pred, std::chrono::milliseconds limit = 3000ms) {
        const auto end = Clock::now() + limit;
        while (!pred()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    canHandle OpenChannel(int channel) {
        const canHandle h = canOpenChannel(channel, canOPEN_EXCLUSIVE);
        EXPECT_GE(h, 0);
        EXPECT_EQ(canBusOn(h), canOK);
        return h;
    }

    // Each thread's calls, in the order that thread made them.
    std::map<std::thread::id, std::vector<WriteCall>> ByThread() const {
        std::map<std::thread::id, std::vector<WriteCall>> byThread;
        for (const WriteCall& c : log_.Calls()) byThread[c.thread].push_back(c);
        return byThread;
    }

    static void ExpectPairs(const std::vector<WriteCall>& calls) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const bool first = i % 2 == 0;
            const WriteCall& c = calls[i];
            ASSERT_EQ(c.id, first ? 0x1A3 : 0x137) << "call " << i;
            EXPECT_EQ(std::memcmp(c.data, first ? kFirst : kSecond, 8), 0) << "call " << i;
            EXPECT_EQ(c.dlc, 8u);
            EXPECT_EQ(c.flags, 0u);
        }
    }

    MemoryCanBus bus_{MemoryCanBus::Options{.channels = 2}};
    WriteLog log_{bus_};
};

TEST_F(TestSender, StartedBeforeConnectWritesThroughMinusOneThenSendsOnTheOpenedChannel) {
    StartTestSender();
    ASSERT_TRUE(WaitFor([&] { return log_.Calls().size() >= 6; }));
    for (const WriteCall& c : log_.Calls()) {
        EXPECT_EQ(c.handle, -1);
        EXPECT_NE(c.status, canOK);
    }
    EXPECT_TRUE(bus_.Written().empty());

    // Connect CAN: the running sender picks the channel up without a restart.
    const canHandle h = OpenChannel(0);
    Bridge().channelHandle.store(h);
    ASSERT_TRUE(WaitFor([&] { return bus_.Written().size() >= 6; }));
    StopAllTestSenders();

    for (const WrittenFrame& w : bus_.Written()) EXPECT_EQ(w.handle, h);
    ExpectPairs(log_.Calls());
}

TEST_F(TestSender, SleepsAPeriodBeforeEveryPairAndKeepsTheOrderWithinIt) {
    Bridge().channelHandle.store(OpenChannel(0));
    const Clock::time_point started = Clock::now();
    StartTestSender();
    ASSERT_TRUE(WaitFor([&] { return log_.Calls().size() >= 20; }));
    StopAllTestSenders();

    const std::vector<WriteCall> calls = log_.Calls();
    ExpectPairs(calls);
    // The sleep comes first, and each cycle is the sleep plus the two writes,
    // so no two pairs of one thread are less than a period apart.
    EXPECT_GE(calls.front().at - started, 10ms);
    for (std::size_t i = 2; i + 1 < calls.size(); i += 2) EXPECT_GE(calls[i].at - calls[i - 2].at, 10ms);
    for (const WriteCall& c : calls) EXPECT_EQ(c.status, canOK);
}

TEST_F(TestSender, EveryStartedSenderSendsItsOwnPair) {
    Bridge().channelHandle.store(OpenChannel(0));
    std::jthread* one = StartTestSender();
    std::jthread* two = StartTestSender();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    EXPECT_NE(one->get_id(), two->get_id());

    // Both run until each has sent a fixed number of pairs, however loaded
    // the machine; how fast they get there is the bench's business.
    constexpr std::size_t kPairs = 10;
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto byThread = ByThread();
            return byThread.size() == 2 && std::all_of(byThread.begin(), byThread.end(), [](const auto& t) {
                       return t.second.size() >= 2 * kPairs;
                   });
        },
        10s));
    StopAllTestSenders();
    const auto elapsed = Clock::now() - started;

    const auto byThread = ByThread();
    ASSERT_EQ(byThread.size(), 2u);
    // Each thread sends whole pairs of its own, and never more than one per
    // 10 ms of running time.
    const auto most = static_cast<std::size_t>(elapsed / 10ms) + 1;
    for (const auto& [thread, calls] : byThread) {
        ExpectPairs(calls);
        EXPECT_EQ(calls.size() % 2, 0u);
        EXPECT_GE(calls.size() / 2, kPairs);
        EXPECT_LE(calls.size() / 2, most);
    }
}

TEST_F(TestSender, ReadsTheChannelHandleAnewBeforeEachWrite) {
    const canHandle first = OpenChannel(0);
    const canHandle second = OpenChannel(1);
    Bridge().channelHandle.store(first);
    // Between the two writes of the first pair, the channel changes.
    std::atomic<bool> switched{false};
    log_.afterWrite = [&](const WriteCall& c) {
        if (c.id == 0x1A3 && !switched.exchange(true)) Bridge().channelHandle.store(second);
    };
    StartTestSender();
    ASSERT_TRUE(WaitFor([&] { return log_.Calls().size() >= 4; }));
    StopAllTestSenders();

    const std::vector<WriteCall> calls = log_.Calls();
    EXPECT_EQ(calls[0].handle, first);
    EXPECT_EQ(calls[1].handle, second);
    EXPECT_EQ(calls[2].handle, second);
}

TEST_F(TestSender, StopJoinsEverySenderAndNothingIsWrittenAfterwards) {
    StopAllTestSenders();  // none running yet: nothing to do
    Bridge().channelHandle.store(OpenChannel(0));
    for (int i = 0; i < 3; ++i) StartTestSender();
    ASSERT_TRUE(WaitFor([&] { return ByThread().size() == 3; }));

    StopAllTestSenders();
    const std::size_t afterStop = log_.Calls().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log_.Calls().size(), afterStop);
    for (const auto& [thread, calls] : ByThread()) EXPECT_EQ(calls.size() % 2, 0u) << "a pair was cut";

    // The program may start senders again after a stop.
    StartTestSender();
    ASSERT_TRUE(WaitFor([&] { return log_.Calls().size() >= afterStop + 2; }));
    StopAllTestSenders();
    const std::vector<WriteCall> calls = log_.Calls();
    const std::vector<WriteCall> again(calls.begin() + static_cast<std::ptrdiff_t>(afterStop), calls.end());
    ExpectPairs(again);
    std::set<std::thread::id> threads;  // ids of joined threads may be reused, so only the new calls count
    for (const WriteCall& c : again) threads.insert(c.thread);
    EXPECT_EQ(threads.size(), 1u);
}

}  // namespace
