// The reader thread against the in-memory bus: batches, the publication
// after every frame, stopping, and a UI thread that does not keep up. The
// record here is a plain TShareMsg in this process, so these tests do not
// touch the named record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/bridge_state.h"
#include "acquisition/can_reader.h"
#include "acquisition/latest_texts.h"
#include "can/can_frame.h"
#include "support/can/memory_bus.h"
#include "support/wait_for.h"
#include "decoder/decode_frame.h"

namespace {

using namespace std::chrono_literals;

CanFrameEntry Frame(std::int32_t id, std::initializer_list<std::uint8_t> bytes, std::uint32_t dlc = 8) {
    CanFrameEntry f;
    f.id = id;
    std::size_t i = 0;
    for (std::uint8_t b : bytes) f.data[i++] = b;
    f.dlc = dlc;
    f.flags = canMSG_STD;
    return f;
}

// Texts as the dialog would get them, with what the record held when they
// came (i.e. what was published after the frame before).
class RecordingTexts final : public ControlTexts {
public:
    struct Seen {
        int id;
        std::string text;
        float brakeInRecord;
    };
    explicit RecordingTexts(const TShareMsg& record) : record_(record) {}
    void SetTexts(const ControlText* texts, std::size_t count) override {
        std::lock_guard lock(m_);
        for (std::size_t i = 0; i < count; ++i)
            seen_.push_back({texts[i].id, texts[i].text, share_msg::LoadField(record_.BreakPedal)});
        if (onFrame) onFrame(++frames_);
    }
    std::vector<Seen> Texts() const {
        std::lock_guard lock(m_);
        return seen_;
    }
    std::function<void(int)> onFrame;  // called on the reader thread after each frame's texts

private:
    const TShareMsg& record_;
    mutable std::mutex m_;
    std::vector<Seen> seen_;
    int frames_ = 0;
};

// Counts batches; no pause, so the tests run at bus speed.
class CountingPacing final : public ReaderPacing {
public:
    void Pause(std::stop_token, int framesOfLastBatch) override {
        std::lock_guard lock(m_);
        batches_.push_back(framesOfLastBatch);
    }
    // Batch sizes after the first pause, leaving out trailing empty batches.
    std::vector<int> Batches() const {
        std::lock_guard lock(m_);
        std::vector<int> b(batches_.begin() + (batches_.empty() ? 0 : 1), batches_.end());
        while (!b.empty() && b.back() == 0) b.pop_back();
        return b;
    }

private:
    mutable std::mutex m_;
    std::vector<int> batches_;
};

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& field : kSignalFields) (Signals().*field.member).store(0.0f);
        SelectCanBackend(&bus);
        Bridge().channelHandle.store(canOpenChannel(0, canOPEN_EXCLUSIVE));
        Bridge().view.store(&record);
    }
    void TearDown() override {
        reader = {};
        Bridge().view.store(nullptr);
        Bridge().channelHandle.store(-1);
        SelectCanBackend(nullptr);
    }
    void Start(ControlTexts& texts, ReaderPacing& pacing) {
        reader = std::jthread([&](std::stop_token stop) { CanReaderThread(stop, texts, pacing); });
    }
    // Drained and the last frame published: the reader has come back for
    // another read, which it does only after publishing the frame before
    // (counts of frames read come before the publication, so they would not
    // do). With `batches`, also that many batches after the first pause (the
    // batch that took the last frame ends with a read that times out). The
    // deadlines are far beyond what an idle machine needs: on a busy one the
    // reader may wait long for a core, and checking before it has published
    // fails for the wrong reason.
    void WaitIdle(std::size_t batches = 0) {
        ASSERT_TRUE(bus.WaitUntilDrained(10000));
        const int reads = bus.ReadCalls();
        ASSERT_TRUE(WaitFor([&] { return bus.ReadCalls() > reads; }, 10s, 1ms)) << "no read after the last frame";
        ASSERT_TRUE(WaitFor([&] { return pacing.Batches().size() >= batches; }, 10s, 1ms))
            << pacing.Batches().size() << " of " << batches << " batches";
    }

    MemoryCanBus bus;
    TShareMsg record{};
    RecordingTexts texts{record};
    CountingPacing pacing;
    std::jthread reader;
};

TEST_F(ReaderTest, FramesAlreadyQueuedGoInBatchesOf64EachPublishedBeforeTheNext) {
    std::vector<CanFrameEntry> frames;
    for (int i = 0; i < 70; ++i) frames.push_back(Frame(0x28C, {0, static_cast<std::uint8_t>(i)}));
    bus.QueueFrames(frames);
    Start(texts, pacing);
    WaitIdle(2);
    reader = {};

    EXPECT_EQ(pacing.Batches(), (std::vector<int>{64, 6}));
    const auto seen = texts.Texts();
    ASSERT_EQ(seen.size(), 70u);
    for (int i = 1; i < 70; ++i) {
        EXPECT_EQ(seen[i].id, IDC_BRAKE);
        // The record already held the frame before's brake / 15.
        EXPECT_FLOAT_EQ(seen[i].brakeInRecord, static_cast<float>((i - 1) * 0.1) / 15.0f) << "frame " << i;
    }
    EXPECT_FLOAT_EQ(share_msg::LoadField(record.BreakPedal), static_cast<float>(69 * 0.1) / 15.0f);
}

TEST_F(ReaderTest, AFailedReadMidBatchEndsItAndADatalessFrameInAUsedEntryChangesNothing) {
    // Frame 10 of the first batch fails. The next batch's first frame is a
    // throttle frame without data, read into entry 0 as the first batch left
    // it (a brake frame whose byte 0 was 250): those bytes are not its own,
    // so it changes nothing.
    bus.QueueFrame(Frame(0x28C, {250, 150}));
    for (int i = 1; i < 10; ++i) bus.QueueFrame(Frame(0x28C, {0, static_cast<std::uint8_t>(i)}));
    bus.QueueFrame(Frame(0x279, {}, 0));
    for (int i = 0; i < 5; ++i) bus.QueueFrame(Frame(0x28C, {0, 7}));
    texts.onFrame = [this](int frame) {
        if (frame == 10) bus.FailNextReads(1);
    };
    Start(texts, pacing);
    WaitIdle(2);
    reader = {};

    EXPECT_EQ(pacing.Batches(), (std::vector<int>{10, 6}));
    const auto seen = texts.Texts();
    ASSERT_EQ(seen.size(), 15u);
    EXPECT_EQ(seen[10].id, IDC_BRAKE);
    EXPECT_EQ(Signals().throttle.load(), 0.0f);
    EXPECT_FLOAT_EQ(Signals().brake.load(), 0.7f);
}

TEST_F(ReaderTest, AnIgnoredIdentifierChangesNoSignalButRewritesTheRecord) {
    Signals().steering.store(390.0f);
    Signals().throttle.store(1.5f);
    Signals().brake.store(30.0f);
    record = {9.0f, 9.0f, 9.0f};
    bus.QueueFrame(Frame(0x265, {1, 2, 3, 4, 5, 6, 7, 8}));
    Start(texts, pacing);
    WaitIdle();
    reader = {};

    EXPECT_TRUE(texts.Texts().empty());
    EXPECT_FLOAT_EQ(Signals().steering.load(), 390.0f);
    EXPECT_FLOAT_EQ(share_msg::LoadField(record.SteeringAngle), 0.5f);
    EXPECT_FLOAT_EQ(share_msg::LoadField(record.GasPedal), 0.5f);
    EXPECT_FLOAT_EQ(share_msg::LoadField(record.BreakPedal), 1.0f);
}

TEST_F(ReaderTest, AQuietBusPublishesNothingAndStopsWithinOneReadTimeout) {
    record = {9.0f, 9.0f, 9.0f};
    Start(texts, DefaultReaderPacing());
    std::this_thread::sleep_for(150ms);
    reader = {};  // request_stop + join: must come back although a read may be waiting

    EXPECT_GE(bus.ReadCalls(), 1);
    EXPECT_TRUE(texts.Texts().empty());
    EXPECT_EQ(share_msg::LoadField(record.SteeringAngle), 9.0f);
    EXPECT_EQ(share_msg::LoadField(record.BreakPedal), 9.0f);
}

TEST_F(ReaderTest, NoViewMeansNoPublication) {
    Bridge().view.store(nullptr);
    bus.QueueFrame(Frame(0x279, {250}));
    Start(texts, pacing);
    WaitIdle();
    reader = {};
    EXPECT_EQ(texts.Texts().size(), 1u);
    EXPECT_EQ(share_msg::LoadField(record.GasPedal), 0.0f);
}

// The UI thread never looks, as when its display is stopped or a recorder
// tick hangs on a slow disk: the reader still publishes every frame at once,
// asks for one delivery only, and the delivery that finally comes shows each
// field's newest text once, not a replay of the frames in between.
TEST_F(ReaderTest, AStalledUiThreadNeitherHoldsBackThePublicationNorGetsAReplay) {
    std::atomic<int> wakes{0};
    LatestTexts latest({IDC_STEERING, IDC_THROTTLE, IDC_BRAKE},
                       [](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &wakes);
    std::vector<CanFrameEntry> frames;
    for (int i = 0; i < 200; ++i) {
        frames.push_back(Frame(0x279, {static_cast<std::uint8_t>(i)}));
        frames.push_back(Frame(0x28C, {0, static_cast<std::uint8_t>(199 - i)}));
    }
    bus.QueueFrames(frames);
    Start(latest, pacing);
    WaitIdle();

    EXPECT_FLOAT_EQ(share_msg::LoadField(record.GasPedal), std::min(1.0f, static_cast<float>(199 * 0.392) / 3.0f));
    EXPECT_FLOAT_EQ(share_msg::LoadField(record.BreakPedal), static_cast<float>(0 * 0.1) / 15.0f);
    EXPECT_EQ(wakes.load(), 1);

    RecordingTexts shown{record};
    latest.Deliver(shown);
    const auto seen = shown.Texts();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, IDC_THROTTLE);
    EXPECT_EQ(seen[0].text, "78.008");
    EXPECT_EQ(seen[1].id, IDC_BRAKE);
    EXPECT_EQ(seen[1].text, "0");

    // Shut when the dialog ends: the reader goes on without asking for
    // wakes, and nothing more is delivered.
    latest.Shut();
    bus.QueueFrame(Frame(0x279, {5}));
    WaitIdle();
    RecordingTexts late{record};
    latest.Deliver(late);
    EXPECT_TRUE(late.Texts().empty());
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_FLOAT_EQ(share_msg::LoadField(record.GasPedal), static_cast<float>(5 * 0.392) / 3.0f);
}

// A UI thread that comes back on its own every delivery interval while texts
// keep coming holds the wake: the reader asks for none in between, and the
// UI, once it finds nothing new, lets go, so the next text asks again.
TEST(LatestTextsTest, AHeldWakeIsAskedForNoMoreUntilReleasedAndReleaseSaysWhetherTextsCame) {
    std::atomic<int> wakes{0};
    LatestTexts latest({IDC_STEERING}, [](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &wakes);
    TShareMsg record{};
    const auto set = [&](const char* text) {
        const ControlText t{IDC_STEERING, text};
        latest.SetTexts(&t, 1);
    };
    const auto deliverHolding = [&] {
        RecordingTexts shown{record};
        latest.DeliverHoldingWake(shown);
        std::vector<std::string> texts;
        for (const auto& t : shown.Texts()) texts.push_back(t.text);
        return texts;
    };
    set("1");
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(deliverHolding(), std::vector<std::string>{"1"});
    set("2");
    set("3");
    EXPECT_EQ(wakes.load(), 1);  // held: no wake for these
    EXPECT_TRUE(latest.ReleaseWake());  // "3" waits, so the wake stays asked
    set("4");
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(deliverHolding(), std::vector<std::string>{"4"});
    EXPECT_FALSE(latest.ReleaseWake());  // nothing new: let go
    EXPECT_EQ(wakes.load(), 1);
    set("5");
    EXPECT_EQ(wakes.load(), 2);  // asks again once released
    // A plain delivery clears the wake as before.
    RecordingTexts plain{record};
    latest.Deliver(plain);
    set("6");
    EXPECT_EQ(wakes.load(), 3);
    latest.Shut();
    EXPECT_FALSE(latest.ReleaseWake());
}

// The reader writes while the UI thread copies: every text the UI applies
// is one the reader wrote whole (never a mix of two), each control's texts
// come in the order written, and the last delivery shows the last text.
TEST(LatestTextsTest, TheUiThreadNeverSeesATornOrStaleText) {
    std::atomic<int> wakes{0};
    LatestTexts latest({IDC_STEERING, IDC_PALSTANCE}, [](void* n) { ++*static_cast<std::atomic<int>*>(n); },
                       &wakes);
    // Text k of a control: k % 31 + 1 copies of one letter, then the number.
    auto textOf = [](int k) { return std::string(k % 31 + 1, static_cast<char>('a' + k % 26)).substr(0, 20) +
                                     std::to_string(k); };
    constexpr int kTexts = 200000;
    std::jthread reader([&] {
        for (int k = 0; k < kTexts; ++k) {
            const std::string a = textOf(k), b = textOf(kTexts - k);
            const ControlText texts[] = {{IDC_STEERING, a.c_str()}, {IDC_PALSTANCE, b.c_str()}, {9999, "dropped"}};
            latest.SetTexts(texts, 3);
        }
    });
    struct Checker final : ControlTexts {
        std::function<std::string(int)> textOf;
        int last[2] = {-1, kTexts + 1};
        int applied = 0;
        bool ok = true;
        void SetTexts(const ControlText* t, std::size_t n) override {
            for (std::size_t i = 0; i < n; ++i) {
                const std::string text = t[i].text;
                const std::size_t digits = text.find_first_of("0123456789");
                const int k = digits == std::string::npos ? -1 : std::atoi(text.c_str() + digits);
                const bool steering = t[i].id == IDC_STEERING;
                ok = ok && (t[i].id == IDC_STEERING || t[i].id == IDC_PALSTANCE) && k >= 0 && textOf(k) == text;
                ok = ok && (steering ? k > last[0] : k < last[1]);  // newer than the last one shown
                (steering ? last[0] : last[1]) = k;
                ++applied;
            }
        }
    } ui;
    ui.textOf = textOf;
    while (ui.ok && reader.joinable() && ui.last[0] < kTexts - 1) latest.Deliver(ui);
    reader.join();
    latest.Deliver(ui);
    EXPECT_TRUE(ui.ok);
    EXPECT_EQ(ui.last[0], kTexts - 1);
    EXPECT_EQ(ui.last[1], 1);
    EXPECT_GT(ui.applied, 2);
}

// A backend's reader side with reception times: every frame was received
// 5 ms before it is read, but for identifier 0x265, whose device tells no time.
class StampingSource final : public ChannelInfo {
public:
    std::string Describe(canHandle) override { return "stamping"; }
    canStatus ReadWaitStamped(canHandle handle, CanFrame& out, std::uint32_t timeoutMs) override {
        // As a backend does: the whole frame is the device's.
        const canStatus status = ChannelInfo::ReadWaitStamped(handle, out, timeoutMs);
        if (status != canOK) return status;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        out.timeUs = out.id == 0x265 ? 0 : std::chrono::duration_cast<std::chrono::microseconds>(now).count() - 5000;
        return canOK;
    }
};

TEST_F(ReaderTest, WithASourceEveryPublicationIsCountedAndTimedFromTheFramesReception) {
    StampingSource source;
    ReaderStats stats;
    // A brake frame whose byte 0 is 250, then a dataless throttle frame
    // read into the same entry: as through canReadWait, it finds no bytes of
    // its own there and changes nothing.
    bus.QueueFrame(Frame(0x28C, {250, 150}));
    for (int i = 1; i < 64; ++i) bus.QueueFrame(Frame(0x28C, {0, static_cast<std::uint8_t>(i)}));
    bus.QueueFrame(Frame(0x279, {}, 0));
    bus.QueueFrame(Frame(0x265, {1}));
    bus.QueueFrame(Frame(0x265, {2}));
    reader = std::jthread([&](std::stop_token stop) { CanReaderThread(stop, texts, pacing, &source, &stats); });
    WaitIdle(2);
    reader = {};

    EXPECT_EQ(Signals().throttle.load(), 0.0f);
    EXPECT_EQ(stats.frames.load(), 67u);
    EXPECT_EQ(stats.published.load(), 67u);
    EXPECT_EQ(stats.unstamped.load(), 2u);
    EXPECT_EQ(stats.foreignWrites.load(), 0u) << "its own publications are not somebody else's";
    const InputAges::Summary ages = stats.ages.Take();
    EXPECT_EQ(ages.count, 65u);
    EXPECT_GE(ages.medianUs, 4800) << "received 5 ms before it was read";
    EXPECT_GE(ages.worstUs, ages.medianUs);
    EXPECT_LT(ages.worstUs, 5'000'000);
}

// Somebody else rewrites the record between two of the reader's frames
// (here from the reader's own thread, after the frame's texts and before
// its publication): each time is counted once, and only then.
TEST_F(ReaderTest, ARecordRewrittenBySomebodyElseIsCountedAtTheNextPublication) {
    StampingSource source;
    ReaderStats stats;
    for (int i = 0; i < 40; ++i) bus.QueueFrame(Frame(0x28C, {0, static_cast<std::uint8_t>(i)}));
    texts.onFrame = [this](int frame) {
        if (frame == 10 || frame == 11 || frame == 30) share_msg::StoreField(record.SteeringAngle, -0.25f);
    };
    reader = std::jthread([&](std::stop_token stop) { CanReaderThread(stop, texts, pacing, &source, &stats); });
    WaitIdle();
    reader = {};
    EXPECT_EQ(stats.published.load(), 40u);
    EXPECT_EQ(stats.foreignWrites.load(), 3u);
}

// Immediate pacing: the shipped loop with no pause. Frames already queued,
// then frames that come one by one after the reader has waited out read
// timeouts on a quiet bus: each is read and published before the next is
// read (the record held the frame before's brake when a frame's texts came),
// none is skipped; and a stop is served while a read waits. (Brake bytes
// 0 to 139: below the pedal's full travel, so each frame's value is its own.)
TEST_F(ReaderTest, ImmediatePacingPublishesEveryFrameAsItComesAndStopsWhileAReadWaits) {
    StampingSource source;
    ReaderStats stats;
    std::vector<CanFrameEntry> frames;
    for (int i = 0; i < 150; ++i) frames.push_back(Frame(0x28C, {0, static_cast<std::uint8_t>(i % 140)}));
    bus.QueueFrames(frames);
    reader = std::jthread(
        [&](std::stop_token stop) { CanReaderThread(stop, texts, ImmediateReaderPacing(), &source, &stats); });
    ASSERT_TRUE(bus.WaitUntilDrained(5000));
    for (int i = 150; i < 153; ++i) {
        std::this_thread::sleep_for(150ms);  // more than a read's timeout: the reader has waited and read again
        bus.QueueFrame(Frame(0x28C, {0, static_cast<std::uint8_t>(i % 140)}));
        ASSERT_TRUE(bus.WaitUntilDrained(5000));
    }
    EXPECT_TRUE(WaitFor([&] { return stats.published.load() >= 153; }, 10s, 1ms));
    const int readsBefore = bus.ReadCalls();
    EXPECT_TRUE(WaitFor([&] { return bus.ReadCalls() != readsBefore; }, 10s, 1ms));
    reader = {};  // a read is waiting on the quiet bus: the stop comes back through its timeout

    EXPECT_EQ(stats.frames.load(), 153u);
    EXPECT_EQ(stats.published.load(), 153u);
    const auto seen = texts.Texts();
    ASSERT_EQ(seen.size(), 153u);
    for (int i = 1; i < 153; ++i)
        EXPECT_FLOAT_EQ(seen[i].brakeInRecord, static_cast<float>((i - 1) % 140 * 0.1) / 15.0f) << "frame " << i;
    EXPECT_FLOAT_EQ(share_msg::LoadField(record.BreakPedal), static_cast<float>(152 % 140 * 0.1) / 15.0f);
}

CanFrameEntry WithFlags(CanFrameEntry e, std::uint32_t flags, std::uint32_t dlc) {
    e.flags = flags;
    e.dlc = dlc;
    return e;
}

CanFrameEntry ErrorFrame(std::uint32_t errorClass) {
    CanFrameEntry e;
    e.id = static_cast<std::int32_t>(ErrorFrameId(errorClass));
    e.dlc = 8;
    e.flags = canMSG_ERROR_FRAME;
    return e;
}

std::int64_t SystemUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Through canReadWait and through a source with reception times alike:
// every frame is read and published, and the ones the decoder passes over
// are counted: FD frames on their own, error frames by each class they carry.
TEST_F(ReaderTest, FramesNotDecodedAreCountedFdOnesAndErrorFramesByClassOnTheirOwn) {
    for (const bool stamped : {false, true}) {
        SCOPED_TRACE(stamped ? "stamped source" : "canReadWait");
        StampingSource source;
        ReaderStats stats;
        const std::vector<CanFrameEntry> frames = {
            Frame(0x279, {250}),                                                // throttle
            Frame(0x268, {0, 1, 2, 3, 4, 5}),                                   // decoded, no input
            Frame(0x265, {1, 2, 3}),                                            // unknown
            Frame(0x28C, {0}, 1),                                               // too short
            WithFlags(Frame(0x264, {}), canMSG_RTR, 8),                         // remote
            WithFlags(Frame(0x264, {0, 0, 200, 0x1E, 0x78}), canMSG_EXT, 8),    // 29-bit
            WithFlags(Frame(0x28C, {0, 99}), canFDMSG_FDF, 8),                  // FD, a known identifier
            WithFlags(Frame(0x555, {1}), canFDMSG_FDF | canFDMSG_BRS, 64),      // FD, 64 bytes
            WithFlags(Frame(0x120, {1, 2, 3, 4}), canFDMSG_FDF, 12),            // FD
            ErrorFrame(0x20),                                                   // no ACK
            ErrorFrame(0x20),
            ErrorFrame(0x40 | 0x100),                                           // bus off, restarted
            ErrorFrame(0x8 | 0x80),                                             // protocol, bus error
            ErrorFrame(0x200),                                                  // none of the classes
        };
        bus.QueueFrames(frames);
        reader = std::jthread([&](std::stop_token stop) {
            CanReaderThread(stop, texts, pacing, stamped ? &source : nullptr, &stats);
        });
        WaitIdle();
        reader = {};

        EXPECT_EQ(stats.frames.load(), frames.size());
        EXPECT_EQ(stats.published.load(), frames.size()) << "published after every frame";
        EXPECT_EQ(stats.notDecoded.load(), 4u);
        EXPECT_EQ(stats.fdNotDecoded.load(), 3u);
        EXPECT_FLOAT_EQ(Signals().brake.load(), 0.0f) << "the FD brake frame changed nothing";
        std::vector<std::uint64_t> byClass;
        for (const auto& c : stats.errorFrames) byClass.push_back(c.load());
        //                                       tx arb ctl prot trx ack off buserr restart other
        EXPECT_EQ(byClass, (std::vector<std::uint64_t>{0, 0, 0, 1, 0, 2, 1, 1, 1, 1}));
    }
}

// The time of the newest frame that set steering, throttle or brake: taken
// when it was handled (on the system clock), and left alone by every other
// frame, decoded or not.
TEST_F(ReaderTest, TheNewestDrivingInputFrameIsTimedAndNoOtherFrameMovesIt) {
    for (const bool stamped : {false, true}) {
        SCOPED_TRACE(stamped ? "stamped source" : "canReadWait");
        StampingSource source;
        ReaderStats stats;
        reader = std::jthread([&](std::stop_token stop) {
            CanReaderThread(stop, texts, pacing, stamped ? &source : nullptr, &stats);
        });
        bus.QueueFrames({Frame(0x268, {0, 1, 2, 3, 4, 5}), Frame(0x265, {1}), ErrorFrame(0x20)});
        WaitIdle();
        EXPECT_EQ(stats.lastInputUs.load(), 0) << "no input frame yet";

        for (const std::int32_t id : {0x264, 0x120, 0x279, 0x28C}) {
            SCOPED_TRACE(id);
            const std::int64_t before = SystemUs();
            bus.QueueFrame(Frame(id, {1, 2, 3, 4, 5, 6, 7, 8}));
            WaitIdle();
            const std::int64_t after = SystemUs();
            const std::int64_t taken = stats.lastInputUs.load();
            EXPECT_GE(taken, before);
            EXPECT_LE(taken, after);

            bus.QueueFrames({Frame(0x601, {1, 2, 3, 4, 5, 6, 7, 8}), WithFlags(Frame(0x279, {9}), canFDMSG_FDF, 8),
                             Frame(0x279, {}, 0), Frame(0x265, {1})});
            WaitIdle();
            EXPECT_EQ(stats.lastInputUs.load(), taken);
        }
        reader = {};
    }
}

}  // namespace
