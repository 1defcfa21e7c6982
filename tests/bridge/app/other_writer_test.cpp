// Another program that writes the named record while the reader publishes
// into it: a second process (shm_peer) in the test's private /dev/shm. Its
// writes are seen at the reader's next publication; a process that only
// reads (as the plug-in does) is not taken for a writer; the record stays
// the 12 bytes it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "acquisition/bridge_state.h"
#include "acquisition/can_reader.h"
#include "decoder/decode_frame.h"
#include "support/can/memory_bus.h"
#include "support/run_process.h"
#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;

class NoTexts final : public ControlTexts {
public:
    void SetTexts(const ControlText*, std::size_t) override {}
};

// The record's size as the file system has it.
long long RecordBytes() {
    struct stat st {};
    const std::string path = std::string("/dev/shm/") + kShareMemName;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

TEST(OtherWriter, AnotherProcessThatPublishesIsSeenOneThatReadsIsNot) {
    for (const auto& field : kSignalFields) (Signals().*field.member).store(0.0f);
    MemoryCanBus bus;
    SelectCanBackend(&bus);
    Bridge().channelHandle.store(canOpenChannel(0, canOPEN_EXCLUSIVE));
    const SharedRecord record = CreateSharedRecord();
    ASSERT_EQ(record.status, ShmStatus::Ok);
    Bridge().view.store(record.view);

    ReaderStats stats;
    NoTexts texts;
    ChannelInfo* plainSource = nullptr;  // canReadWait, no time stamps
    std::jthread reader([&](std::stop_token stop) {
        CanReaderThread(stop, texts, DefaultReaderPacing(), plainSource, &stats);
    });
    CanFrameEntry brake;
    brake.id = 0x28C;
    brake.flags = canMSG_STD;
    brake.dlc = 8;
    brake.data[1] = 20;  // 2.0
    auto publishOnce = [&](std::uint64_t n) {
        bus.QueueFrame(brake);
        return WaitFor([&] { return stats.published.load() >= n; }, 3000ms);
    };

    ASSERT_TRUE(publishOnce(1));
    const ProcessResult read = RunProcess({SHM_PEER_PATH, "read"});
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.output.rfind("0 ", 0), 0u) << read.output;
    ASSERT_TRUE(publishOnce(2));
    EXPECT_EQ(stats.foreignWrites.load(), 0u) << "a reader was taken for a writer";

    // A second bridge publishes other values (full lock, throttle, brake).
    const ProcessResult wrote = RunProcess({SHM_PEER_PATH, "publish", "780", "3", "15"});
    EXPECT_EQ(wrote.exitCode, 0);
    ASSERT_TRUE(publishOnce(3));
    EXPECT_EQ(stats.foreignWrites.load(), 1u);
    ASSERT_TRUE(publishOnce(4));
    EXPECT_EQ(stats.foreignWrites.load(), 1u) << "seen once per write of the other";
    EXPECT_EQ(RecordBytes(), 12);

    reader = {};
    Bridge().view.store(nullptr);
    ReleaseSharedRecord(record.mapping, record.view);
    Bridge().channelHandle.store(-1);
    SelectCanBackend(nullptr);
}

// Another program cuts the record short (`truncate -s 0`, as a real process)
// while the reader publishes: the reader thread lives on and publishes into
// its private page, the view reports the cut for the status line, and the
// object is left as the other program made it.
TEST(OtherWriter, AProgramThatCutsTheRecordShortDoesNotEndTheReader) {
    for (const auto& field : kSignalFields) (Signals().*field.member).store(0.0f);
    MemoryCanBus bus;
    SelectCanBackend(&bus);
    Bridge().channelHandle.store(canOpenChannel(0, canOPEN_EXCLUSIVE));
    const SharedRecord record = CreateSharedRecord();
    ASSERT_EQ(record.status, ShmStatus::Ok);
    Bridge().view.store(record.view);

    ReaderStats stats;
    NoTexts texts;
    std::jthread reader([&](std::stop_token stop) {
        CanReaderThread(stop, texts, DefaultReaderPacing(), nullptr, &stats);
    });
    CanFrameEntry brake;
    brake.id = 0x28C;
    brake.flags = canMSG_STD;
    brake.dlc = 8;
    auto publishOnce = [&](std::uint64_t n, std::uint8_t value) {
        brake.data[1] = value;
        bus.QueueFrame(brake);
        return WaitFor([&] { return stats.published.load() >= n; }, 3000ms);
    };

    ASSERT_TRUE(publishOnce(1, 15));  // 1.5 bar: 0.1
    EXPECT_FALSE(SharedRecordCut(record.view));
    const std::string path = std::string("/dev/shm/") + kShareMemName;
    ASSERT_EQ(RunProcess({"/usr/bin/truncate", "-s", "0", path}).exitCode, 0);
    ASSERT_TRUE(publishOnce(2, 30));
    ASSERT_TRUE(publishOnce(3, 75));
    EXPECT_TRUE(SharedRecordCut(record.view));
    EXPECT_EQ(share_msg::LoadField(record.view->BreakPedal), 0.5f) << "its own page holds what it published";
    EXPECT_EQ(RecordBytes(), 0);
    EXPECT_EQ(RunProcess({SHM_PEER_PATH, "read"}).output, "1\n") << "nobody else finds a record";

    reader = {};
    Bridge().view.store(nullptr);
    ReleaseSharedRecord(record.mapping, record.view);
    Bridge().channelHandle.store(-1);
    SelectCanBackend(nullptr);
}

}  // namespace
