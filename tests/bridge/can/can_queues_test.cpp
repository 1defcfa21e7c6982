// The channel queues and device names of the CAN backends; plain C++, so this
// also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can/device_id.h"
#include "can/receive_queue.h"
#include "can/send_queue.h"

namespace {

using namespace std::chrono_literals;

// Drives the receive and send queues, first on one thread and then with real producers and
// consumers, and ends with the parsing of device names. The receive tests write a serial number
// into a frame's four data bytes, lowest byte first, and NumberOf reads it back: 0x0102 travels as
// 02 01 00 00. Order, loss and repeats can so be read from the frames themselves, and compared
// with the queue's own counters and overrun flags.
CanFrame Numbered(std::uint32_t n) {
    CanFrame f;
    f.id = 0x100;
    f.dlc = 4;
    f.flags = canMSG_STD;
    for (int i = 0; i < 4; ++i) f.data[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return f;
}

// The bytes are promoted to int before the shift. Only the top one could reach the sign bit, so it
// alone is made unsigned first.
std::uint32_t NumberOf(const CanFrameEntry& f) {
    return f.data[0] | (f.data[1] << 8) | (f.data[2] << 16) | (static_cast<std::uint32_t>(f.data[3]) << 24);
}

// Ten frames one by one, as one burst, or as a burst of `burst` and the rest.
void PushTen(ReceiveQueue& q, std::size_t burst) {
    // A burst of one goes through Push instead of PushBurst, so that both ways in are held to the
    // same results.
    if (burst == 1) {
        for (std::uint32_t n = 0; n < 10; ++n) q.Push(Numbered(n), 0);
        return;
    }
    std::vector<ReceivedFrame> frames;
    for (std::uint32_t n = 0; n < 10; ++n) frames.push_back({Numbered(n), 0});
    // The last burst may be short: with a burst of 7 the calls carry 7 and 3 frames.
    for (std::size_t at = 0; at < frames.size(); at += burst)
        q.PushBurst(frames.data() + at, std::min(burst, frames.size() - at));
}

// With capacity 4, frames 0 to 5 are dropped and 6 to 9 come out, only 6 with the overrun flag.
// The burst of 10 is larger than either capacity, so a single call has to drop part of its own
// frames.
TEST(ReceiveQueue, FullQueueDropsTheOldestAndMarksTheFrameAfterTheGap) {
    for (std::size_t burst : {std::size_t{1}, std::size_t{7}, std::size_t{10}}) {
        for (std::size_t capacity : {std::size_t{1}, std::size_t{4}}) {
            SCOPED_TRACE("burst " + std::to_string(burst));
            ReceiveQueue q(capacity);
            PushTen(q, burst);
            const ReceiveCounters c = q.Counters();
            EXPECT_EQ(c.received, 10u);
            EXPECT_EQ(c.lost, 10 - capacity);
            EXPECT_EQ(c.queued, capacity);
            for (std::uint32_t n = 10 - static_cast<std::uint32_t>(capacity); n < 10; ++n) {
                CanFrameEntry f;
                ASSERT_TRUE(q.PopWait(f, 0ms));
                EXPECT_EQ(NumberOf(f), n) << "capacity " << capacity;
                const bool firstAfterGap = n == 10 - capacity;
                EXPECT_EQ((f.flags & canMSGERR_SW_OVERRUN) != 0, firstAfterGap) << "frame " << n;
                EXPECT_EQ(f.flags & canMSG_STD, canMSG_STD);
            }
            CanFrameEntry f;
            EXPECT_FALSE(q.PopWait(f, 1ms)) << "empty";
        }
    }
}

// Filling the queue exactly to its capacity is not yet a loss. The rounds repeat it, so that
// anything left over from an earlier round would show as a flag or a wrong number.
TEST(ReceiveQueue, NoOverrunFlagWithoutLoss) {
    ReceiveQueue q(4);
    for (std::uint32_t round = 0; round < 3; ++round) {
        for (std::uint32_t n = 0; n < 4; ++n) q.Push(Numbered(n), 0);
        for (std::uint32_t n = 0; n < 4; ++n) {
            CanFrameEntry f;
            ASSERT_TRUE(q.PopWait(f, 0ms));
            EXPECT_EQ(NumberOf(f), n);
            EXPECT_EQ(f.flags & canMSGERR_SW_OVERRUN, 0u);
        }
    }
    EXPECT_EQ(q.Counters().lost, 0u);
}

// A producer that outruns the reader at times: every frame is either
// delivered in order or counted as lost, and each gap is flagged.
TEST(ReceiveQueue, ConcurrentProducerAndReaderLoseNothingUncounted) {
    constexpr std::uint32_t kFrames = 50000;
    // Far fewer places than frames, so the producer can overrun the reader. Whether it does
    // depends on timing, and the checks hold either way.
    ReceiveQueue q(256);
    std::atomic<bool> produced{false};
    std::thread producer([&] {
        for (std::uint32_t n = 0; n < kFrames; ++n) q.Push(Numbered(n), 0);
        produced.store(true);
    });
    std::uint64_t delivered = 0, gaps = 0, flagged = 0;
    // Starting at -1 makes frame 0 the expected first one, so a loss at the very start counts as a
    // gap too. This is why the numbers are signed here.
    std::int64_t last = -1;
    for (;;) {
        CanFrameEntry f;
        // Must be read before the pop. If the producer had already finished by then, an empty
        // queue is empty for good; read after the pop, the flag could hide frames pushed in
        // between.
        const bool done = produced.load();
        if (!q.PopWait(f, 20ms)) {
            if (done) break;
            continue;
        }
        const auto n = static_cast<std::int64_t>(NumberOf(f));
        ASSERT_GT(n, last);
        if (n != last + 1) ++gaps;
        if (f.flags & canMSGERR_SW_OVERRUN) {
            ++flagged;
            EXPECT_NE(n, last + 1) << "flag without a gap before frame " << n;
        }
        last = n;
        ++delivered;
    }
    producer.join();
    const ReceiveCounters c = q.Counters();
    EXPECT_EQ(c.received, kFrames);
    EXPECT_EQ(delivered + c.lost, kFrames);
    // The oldest frames are the ones dropped, so the last one pushed is delivered however much was
    // lost.
    EXPECT_EQ(last, kFrames - 1);
    // The check in the loop shows that each flag sits at a gap; equal totals then show that no gap
    // went without a flag.
    EXPECT_EQ(gaps, flagged);
}

// A reader waiting for frames is woken once per burst, however many frames
// it holds, and every frame reaches it.
TEST(ReceiveQueue, AWaitingReaderIsWokenOncePerBurst) {
    constexpr std::uint32_t kBursts = 20, kPerBurst = 100;
    // Room for all 2000 frames, so a slow reader cannot cause a loss and disturb the count of
    // wakes.
    ReceiveQueue q(kBursts * kPerBurst);
    std::atomic<std::uint32_t> delivered{0};
    std::thread reader([&] {
        std::uint32_t expect = 0;
        CanFrameEntry f;
        while (expect < kBursts * kPerBurst && q.PopWait(f, 2s)) {
            EXPECT_EQ(NumberOf(f), expect);
            // Published after the frame has been checked; the pushing thread waits for this number
            // before it sends the next burst.
            delivered.store(++expect);
        }
    });
    std::vector<ReceivedFrame> burst(kPerBurst);
    for (std::uint32_t b = 0; b < kBursts; ++b) {
        for (std::uint32_t i = 0; i < kPerBurst; ++i) burst[i] = {Numbered(b * kPerBurst + i), 0};
        q.PushBurst(burst.data(), burst.size());
        // The reader takes the whole burst and waits again before the next.
        while (delivered.load() < (b + 1) * kPerBurst) std::this_thread::sleep_for(100us);
        // The reader publishes its count before it goes back to waiting. This pause gives it time
        // to get there, so that the next burst finds it asleep.
        std::this_thread::sleep_for(1ms);
    }
    reader.join();
    const ReceiveCounters c = q.Counters();
    EXPECT_EQ(delivered.load(), kBursts * kPerBurst);
    EXPECT_EQ(c.lost, 0u);
    // Only a range can be asked for: a reader that is not yet waiting when a burst arrives may
    // find its frames without being woken.
    EXPECT_GE(c.wakes, 1u);
    EXPECT_LE(c.wakes, kBursts) << "more than one wake per burst";
}

// The reader of canReadWait gets the layer's millisecond time, a capture
// the device's reception time; the overrun mark reaches both.
TEST(ReceiveQueue, AFrameComesOutWithTheTimeItsReaderAsksFor) {
    // With room for one frame, the second of two pushes in a row must drop the first, which brings
    // about the overrun mark below.
    ReceiveQueue q(1);
    CanFrame stamped = Numbered(7);
    stamped.timeUs = 1700000000123456;
    q.Push(stamped, 77);
    CanFrameEntry entry;
    ASSERT_TRUE(q.PopWait(entry, 0ms));
    // 77 is the time passed to Push; the frame's own timeUs does not show in an entry.
    EXPECT_EQ(entry.time, 77u);
    EXPECT_EQ(NumberOf(entry), 7u);
    q.Push(Numbered(1), 5);
    q.Push(stamped, 78);  // the one before is dropped
    CanFrame frame;
    ASSERT_TRUE(q.PopWait(frame, 0ms));
    EXPECT_EQ(frame.timeUs, 1700000000123456);
    // The mark is added to the flags the frame came with and does not replace them.
    EXPECT_EQ(frame.flags, canMSG_STD | canMSGERR_SW_OVERRUN);
    EXPECT_EQ(frame.id, 0x100u);
}

// kQueuedFirst tells the writer that the queue was empty and the drainer needs a wake. TakeAll
// empties the queue, so the next push reports it again.
TEST(SendQueue, ReportsTheFirstFrameOfAnEmptyQueueAndRefusesWhenFull) {
    SendQueue q(2);
    CanFrame f;
    EXPECT_EQ(q.Push(f), SendQueue::PushResult::kQueuedFirst);
    EXPECT_EQ(q.Push(f), SendQueue::PushResult::kQueued);
    EXPECT_EQ(q.Push(f), SendQueue::PushResult::kFull);
    std::vector<CanFrame> taken;
    q.TakeAll(taken);
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(q.Push(f), SendQueue::PushResult::kQueuedFirst);
}

// Writers on several threads, one drainer that runs only when woken, as
// the I/O thread does: no frame is stranded in the queue.
TEST(SendQueue, EveryFrameIsDrainedByAWakeUp) {
    constexpr int kWriters = 4, kPerWriter = 20000;
    SendQueue q;
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m. It is a count and not a flag, so two signals given before the drainer looks
    // are both kept.
    int wakes = 0;
    std::atomic<int> writersDone{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                CanFrame f;
                f.id = static_cast<std::uint32_t>(w);
                f.dlc = static_cast<std::uint32_t>(i & 7);
                SendQueue::PushResult r;
                while ((r = q.Push(f)) == SendQueue::PushResult::kFull) std::this_thread::yield();
                // Only the writer that found the queue empty signals. The others rely on that
                // wake, which works because the drainer takes everything queued and not just one
                // frame.
                if (r == SendQueue::PushResult::kQueuedFirst) {
                    std::lock_guard lock(m);
                    ++wakes;
                    cv.notify_one();
                }
            }
            writersDone.fetch_add(1);
        });
    }
    std::vector<CanFrame> taken;
    std::size_t drained = 0;
    while (drained < std::size_t{kWriters} * kPerWriter) {
        std::unique_lock lock(m);
        // The predicate looks at the count, so a notify sent before the wait began is not lost.
        // The timeout turns a stranded frame into a failure instead of a hang.
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return wakes > 0; })) << "stranded after " << drained;
        --wakes;
        // Unlocked before draining, so that writers can signal the next wake meanwhile.
        lock.unlock();
        q.TakeAll(taken);
        // The vector is reused without being cleared, so the sum is right only if TakeAll replaces
        // its contents and does not append to them.
        drained += taken.size();
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(drained, std::size_t{kWriters} * kPerWriter);
}

// For a text that must be refused, plugin and interface stay empty and are not compared.
struct DeviceIdCase {
    const char* name;
    const char* text;
    bool ok;
    const char* plugin;
    const char* interface;
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const DeviceIdCase& c, std::ostream* os) { *os << c.name; }

class DeviceIdText : public ::testing::TestWithParam<DeviceIdCase> {};

TEST_P(DeviceIdText, SplitsAtTheFirstColon) {
    const auto pin = ParseCanDeviceId(GetParam().text);
    ASSERT_EQ(pin.has_value(), GetParam().ok);
    if (pin) {
        EXPECT_EQ(pin->plugin, GetParam().plugin);
        EXPECT_EQ(pin->interface, GetParam().interface);
    }
}

// The virtual bus case has further colons after the first: they belong to the interface. Either
// part being empty, a space or a trailing newline makes the whole text invalid; nothing is
// trimmed. The names become part of the test names, so they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceIdText,
    ::testing::Values(DeviceIdCase{"SocketCan", "socketcan:can1", true, "socketcan", "can1"},
                      DeviceIdCase{"VirtualBusUrl", "virtualcan:tcp://127.0.0.1:40001/can0", true, "virtualcan",
                               "tcp://127.0.0.1:40001/can0"},
                      DeviceIdCase{"NoColon", "can0", false, "", ""},
                      DeviceIdCase{"NoPlugin", ":can0", false, "", ""},
                      DeviceIdCase{"NoInterface", "socketcan:", false, "", ""},
                      DeviceIdCase{"TrailingNewline", "socketcan:can0\n", false, "", ""},
                      DeviceIdCase{"Space", "socketcan: can0", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
