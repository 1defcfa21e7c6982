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
#include "support/memory_bus.h"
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

}  // namespace
