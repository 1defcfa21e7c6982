/*
 * Drives the CAN library calls against an in-memory bus and checks their return codes, the frames
 * they deliver and the log of frames written. The fixture routes the calls to its own bus before a
 * test and unroutes them afterwards, so a test queues frames or reads the log on that object while
 * it acts through a handle. A handle comes from opening channel 0, which a bus grants for
 * exclusive use once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "can/can_backend.h"
#include "can/memory/memory_bus.h"

namespace {

class MemoryBusTest : public ::testing::Test {
protected:
    void SetUp() override { SelectCanBackend(&bus); }
    // Deselected while the bus member still exists, so the selection never outlives the object it
    // points to.
    void TearDown() override { SelectCanBackend(nullptr); }
    MemoryCanBus bus;
};

TEST_F(MemoryBusTest, OpensChannelZeroExclusivelyOnce) {
    canInitializeLibrary();
    const canHandle h = canOpenChannel(0, canOPEN_EXCLUSIVE);
    EXPECT_GE(h, 0);
    EXPECT_LT(canOpenChannel(0, canOPEN_EXCLUSIVE), 0) << "already open for exclusive use";
    EXPECT_EQ(canOpenChannel(1, canOPEN_EXCLUSIVE), canERR_NOTFOUND);
    EXPECT_EQ(canSetBusParams(h, canBITRATE_500K, 0, 0, 0, 0, 0), canOK);
    EXPECT_EQ(bus.LastBitrate(), canBITRATE_500K);
    EXPECT_EQ(canBusOn(h), canOK);
    EXPECT_EQ(canBusOn(-1), canERR_INVHANDLE);
}

TEST_F(MemoryBusTest, ReadDeliversQueuedFramesThenTimesOut) {
    const canHandle h = canOpenChannel(0, canOPEN_EXCLUSIVE);
    CanFrameEntry f;
    f.id = 0x279;
    f.data[0] = 250;
    f.dlc = 1;
    f.flags = canMSG_STD;
    f.time = 42;
    bus.QueueFrame(f);

    CanFrameEntry e;
    // The filler makes untouched bytes visible: with a length of 1, data[0] becomes 250 and
    // data[1] must still read 0xEE.
    std::memset(e.data, 0xEE, sizeof e.data);
    ASSERT_EQ(canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 100), canOK);
    EXPECT_EQ(e.id, 0x279);
    EXPECT_EQ(e.data[0], 250);
    EXPECT_EQ(e.data[1], 0xEE) << "bytes beyond the frame's length are left as they were";
    EXPECT_EQ(e.dlc, 1u);
    EXPECT_EQ(e.flags, canMSG_STD);
    EXPECT_EQ(e.time, 42u);
    EXPECT_EQ(canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 10), canERR_NOMSG);
    EXPECT_EQ(canReadWait(-1, &e.id, e.data, &e.dlc, &e.flags, &e.time, 10), canERR_INVHANDLE);
}

TEST_F(MemoryBusTest, WriteNeedsBytesOnlyForDataFrames) {
    const canHandle h = canOpenChannel(0, canOPEN_EXCLUSIVE);
    EXPECT_EQ(canWrite(h, 0x7DF, nullptr, 8, 0), canERR_PARAM) << "a data frame of 8 bytes needs its bytes";
    EXPECT_EQ(canWrite(h, 0x7DF, nullptr, 8, canMSG_RTR), canOK) << "a remote frame has a length and no bytes";
    EXPECT_EQ(canWrite(h, 0x7DF, nullptr, 0, 0), canOK);
    // The refused write leaves no entry, so three calls give two frames and index 0 is the remote
    // one.
    const auto written = bus.Written();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].flags, canMSG_RTR);
    EXPECT_EQ(written[0].dlc, 8u);
}

TEST_F(MemoryBusTest, NoBackendMeansEveryCallFails) {
    SelectCanBackend(nullptr);
    EXPECT_LT(canOpenChannel(0, canOPEN_EXCLUSIVE), 0);
    const std::uint8_t data[8] = {};
    EXPECT_NE(canWrite(0, 0x1A3, data, 8, 0), canOK);
}

// A write on one thread while another waits in a read on the same handle.
TEST_F(MemoryBusTest, WriteWhileAnotherThreadWaitsInRead) {
    const canHandle h = canOpenChannel(0, canOPEN_EXCLUSIVE);
    std::atomic<int> reads{0};
    // Nothing is queued, so each read should run into its timeout; 20 reads of 5 ms keep the
    // reader waiting while the writes go on.
    std::thread reader([&] {
        CanFrameEntry e;
        for (int i = 0; i < 20; ++i)
            if (canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 5) == canOK) ++reads;
    });
    const std::uint8_t a[8] = {0x5A}, b[8] = {0, 0, 0, 0x5A};
    for (int i = 0; i < 100; ++i) {
        canWrite(h, 0x1A3, a, 8, 0);
        canWrite(h, 0x137, b, 8, 0);
    }
    // Joined before an ASSERT can return early: destroying a joinable thread ends the process, and
    // the lambda refers to locals.
    reader.join();
    const auto written = bus.Written();
    ASSERT_EQ(written.size(), 200u);
    EXPECT_EQ(written[0].id, 0x1A3);
    EXPECT_EQ(written[1].id, 0x137);
    EXPECT_EQ(written[1].data[3], 0x5A);
    EXPECT_EQ(reads.load(), 0);
}

}  // namespace
