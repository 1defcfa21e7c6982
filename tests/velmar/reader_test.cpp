// The reader thread against the in-memory bus: batches, the publication
// after every frame, and stopping while it waits for the UI thread. The
// record here is a plain TShareMsg in this process, so these tests do not
// touch the named record.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/bridge_state.h"
#include "acquisition/can_reader.h"
#include "acquisition/text_hand_over.h"
#include "can/memory/memory_bus.h"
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
    // Drained and the last frame handled (a pause was reached afterwards).
    void WaitIdle(std::size_t batches = 0) {
        ASSERT_TRUE(bus.WaitUntilDrained(2000));
        const int reads = bus.ReadCalls();
        for (int i = 0; i < 200 && bus.ReadCalls() <= reads; ++i) std::this_thread::sleep_for(1ms);
        // The batch that took the last frame ends with a read that times out.
        for (int i = 0; i < 400 && pacing.Batches().size() < batches; ++i) std::this_thread::sleep_for(1ms);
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

TEST_F(ReaderTest, AFailedReadMidBatchEndsItAndTheNextBatchStartsAtEntryZero) {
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

// The UI thread never serves the hand-over here, as when it is busy ending
// the dialog: shutting the hand-over lets the reader go and the stop joins.
TEST_F(ReaderTest, ShuttingTheHandOverReleasesAReaderWaitingForTheUi) {
    std::atomic<int> wakes{0};
    TextHandOver handOver([](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &wakes);
    bus.QueueFrame(Frame(0x279, {250}));
    bus.QueueFrame(Frame(0x279, {100}));
    Start(handOver, pacing);
    for (int i = 0; i < 2000 && wakes.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(wakes.load(), 1);
    EXPECT_EQ(share_msg::LoadField(record.GasPedal), 0.0f) << "published before its texts were shown";

    handOver.Shut();
    reader.request_stop();
    reader.join();
    // Nothing is handed over after the shut, and a late Deliver sets nothing.
    RecordingTexts late{record};
    handOver.Deliver(late);
    EXPECT_TRUE(late.Texts().empty());
    EXPECT_EQ(wakes.load(), 1);
}

TEST(TextHandOverTest, DeliversTheTextsOfOneFrameInOneHandOverOnTheUiThread) {
    struct Ui {
        std::mutex m;
        std::condition_variable cv;
        bool posted = false;
    } ui;
    TextHandOver handOver(
        [](void* p) {
            auto* u = static_cast<Ui*>(p);
            std::lock_guard lock(u->m);
            u->posted = true;
            u->cv.notify_all();
        },
        &ui);
    TShareMsg unused{};
    RecordingTexts dialog{unused};
    std::jthread reader([&] {
        const ControlText texts[] = {{IDC_STEERING, "-780"}, {IDC_PALSTANCE, "800"}};
        handOver.SetTexts(texts, 2);
    });
    {
        std::unique_lock lock(ui.m);
        ASSERT_TRUE(ui.cv.wait_for(lock, 2s, [&] { return ui.posted; }));
    }
    handOver.Deliver(dialog);
    reader.join();  // returns only once delivered
    const auto seen = dialog.Texts();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "-780");
    EXPECT_EQ(seen[1].id, IDC_PALSTANCE);
}

}  // namespace
