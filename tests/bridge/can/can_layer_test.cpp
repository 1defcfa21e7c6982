// The CAN layer's own rules, whatever backend stands behind it: which
// out-arguments a read fills and how much of the caller's buffer, when a
// write needs a buffer at all, and what every call says with no backend.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "can/can_backend.h"
#include "support/can/memory_bus.h"

namespace {

class CanLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectCanBackend(&bus);
        handle = canOpenChannel(0, canOPEN_EXCLUSIVE);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(canBusOn(handle), canOK);
    }
    void TearDown() override { SelectCanBackend(nullptr); }

    static CanFrameEntry Frame(std::int32_t id, std::uint32_t dlc, std::uint32_t flags) {
        CanFrameEntry f;
        f.id = id;
        for (int i = 0; i < 8; ++i) f.data[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
        f.dlc = dlc;
        f.flags = flags;
        f.time = 42;
        return f;
    }

    MemoryCanBus bus;
    canHandle handle = -1;
};

constexpr std::uint8_t kUntouched = 0xEE;

TEST_F(CanLayerTest, ReadCopiesOnlyTheBytesTheFrameCarries) {
    struct Case {
        const char* name;
        std::uint32_t dlc;
        std::uint32_t flags;
        std::uint32_t bytesCopied;
    };
    const Case cases[] = {
        {"one byte", 1, canMSG_STD, 1},
        {"eight bytes", 8, canMSG_STD, 8},
        {"empty frame", 0, canMSG_STD, 0},
        {"remote frame of length 8 carries no bytes", 8, canMSG_STD | canMSG_RTR, 0},
        // A device may report a length above 8 (a CAN FD length code, or a
        // bad one): the reader's buffer is 8 bytes, and no more is written.
        {"length code 15", 15, canMSG_STD, 8},
    };
    for (const Case& c : cases) {
        bus.QueueFrame(Frame(0x279, c.dlc, c.flags));
        // Two bytes past the eight that a reader's buffer has, so that a
        // write beyond it shows here (and to AddressSanitizer in the 8).
        std::uint8_t buffer[10];
        std::memset(buffer, kUntouched, sizeof buffer);
        CanFrameEntry e;
        ASSERT_EQ(canReadWait(handle, &e.id, buffer, &e.dlc, &e.flags, &e.time, 100), canOK) << c.name;
        EXPECT_EQ(e.id, 0x279) << c.name;
        EXPECT_EQ(e.dlc, c.dlc) << c.name << ": the length is reported as it came";
        EXPECT_EQ(e.flags, c.flags) << c.name;
        EXPECT_EQ(e.time, 42u) << c.name;
        for (std::uint32_t i = 0; i < sizeof buffer; ++i) {
            const std::uint8_t expected = i < c.bytesCopied ? static_cast<std::uint8_t>(0x11 * (i + 1)) : kUntouched;
            EXPECT_EQ(buffer[i], expected) << c.name << ", byte " << i;
        }
    }
}

TEST_F(CanLayerTest, EveryOutArgumentOfAReadIsOptional) {
    bus.QueueFrame(Frame(0x28C, 2, canMSG_STD));
    EXPECT_EQ(canReadWait(handle, nullptr, nullptr, nullptr, nullptr, nullptr, 100), canOK);
    EXPECT_EQ(bus.QueuedCount(), 0u) << "the frame was taken even though nothing was asked of it";

    // Only what was asked for is filled in.
    bus.QueueFrame(Frame(0x120, 8, canMSG_STD));
    std::uint32_t dlc = 0;
    std::uint32_t time = 0;
    EXPECT_EQ(canReadWait(handle, nullptr, nullptr, &dlc, nullptr, &time, 100), canOK);
    EXPECT_EQ(dlc, 8u);
    EXPECT_EQ(time, 42u);
}

TEST_F(CanLayerTest, AReadThatGetsNoFrameLeavesEveryOutArgumentAlone) {
    CanFrameEntry e;
    e.id = 0x7FF;
    std::memset(e.data, kUntouched, sizeof e.data);
    e.dlc = 5;
    e.flags = canMSG_EXT;
    e.time = 99;
    const CanFrameEntry before = e;
    EXPECT_EQ(canReadWait(handle, &e.id, e.data, &e.dlc, &e.flags, &e.time, 10), canERR_NOMSG);
    EXPECT_EQ(canReadWait(handle + 1, &e.id, e.data, &e.dlc, &e.flags, &e.time, 10), canERR_INVHANDLE)
        << "the backend's status comes through as it is";
    EXPECT_EQ(e.id, before.id);
    EXPECT_EQ(std::memcmp(e.data, before.data, sizeof e.data), 0);
    EXPECT_EQ(e.dlc, before.dlc);
    EXPECT_EQ(e.flags, before.flags);
    EXPECT_EQ(e.time, before.time);
}

TEST_F(CanLayerTest, AWriteNeedsABufferOnlyForTheBytesOfADataFrame) {
    struct Case {
        const char* name;
        bool buffer;
        std::uint32_t dlc;
        std::uint32_t flags;
        canStatus status;
    };
    const Case cases[] = {
        {"data frame of 8 bytes without them", false, 8, 0, canERR_PARAM},
        {"data frame of 1 byte without it", false, 1, canMSG_STD, canERR_PARAM},
        {"remote frame: a length and no bytes", false, 8, canMSG_RTR, canOK},
        {"empty data frame", false, 0, 0, canOK},
        {"data frame with its bytes", true, 8, 0, canOK},
    };
    const std::uint8_t bytes[8] = {0x5A, 1, 2, 3, 4, 5, 6, 7};
    std::size_t reached = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(canWrite(handle, 0x7DF, c.buffer ? bytes : nullptr, c.dlc, c.flags), c.status) << c.name;
        const auto written = bus.Written();
        if (c.status != canOK) {
            EXPECT_EQ(written.size(), reached) << c.name << ": refused before it reached the backend";
            continue;
        }
        ASSERT_EQ(written.size(), ++reached) << c.name;
        EXPECT_EQ(written.back().dlc, c.dlc) << c.name;
        EXPECT_EQ(written.back().flags, c.flags) << c.name;
        if (c.buffer) {
            EXPECT_EQ(std::memcmp(written.back().data, bytes, 8), 0) << c.name;
        }
    }
}

// An FD frame goes out with every byte of the caller's buffer, and comes
// in as canReadWait's 8-byte layout: its first 8 bytes, its whole length
// in dlc and its FD flags (the stamped read keeps all 64).
TEST_F(CanLayerTest, AnFdFrameGoesOutWholeAndReadsAsItsFirstEightBytesAndItsLength) {
    std::uint8_t bytes[64];
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(0x80 + i);
    const std::uint32_t fd = canMSG_STD | canFDMSG_FDF | canFDMSG_BRS;
    ASSERT_EQ(canWrite(handle, 0x0C4, bytes, 64, fd), canOK);
    const auto written = bus.Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].dlc, 64u);
    EXPECT_EQ(written[0].flags, fd);
    EXPECT_EQ(std::memcmp(written[0].data, bytes, 64), 0);

    CanFrame in;
    in.id = 0x0C5;
    in.flags = fd | canFDMSG_ESI;
    in.dlc = 48;
    std::memcpy(in.data, bytes, 48);
    bus.QueueFrame(in);
    std::uint8_t buffer[10];
    std::memset(buffer, kUntouched, sizeof buffer);
    CanFrameEntry e;
    ASSERT_EQ(canReadWait(handle, &e.id, buffer, &e.dlc, &e.flags, &e.time, 100), canOK);
    EXPECT_EQ(e.id, 0x0C5);
    EXPECT_EQ(e.dlc, 48u);
    EXPECT_EQ(e.flags, in.flags);
    EXPECT_EQ(std::memcmp(buffer, bytes, 8), 0);
    EXPECT_EQ(buffer[8], kUntouched) << "no byte beyond the reader's 8";

    bus.QueueFrame(in);
    CanFrame whole;
    ASSERT_EQ(bus.Registry().ReadWaitStamped(handle, whole, 100), canOK);
    EXPECT_EQ(whole.dlc, 48u);
    EXPECT_EQ(std::memcmp(whole.data, bytes, 48), 0);
}

TEST_F(CanLayerTest, TheBusParametersReachTheBackendAsBitsPerSecond) {
    struct Case {
        const char* name;
        long freq;
        canStatus status;
        std::uint32_t bitsPerSecond;  // what the backend was given; 0: not called
    };
    const Case cases[] = {
        {"the 500 kbit/s constant", canBITRATE_500K, canOK, 500000},
        {"a rate in bit/s", 125000, canOK, 125000},
        {"the highest rate", 1000000, canOK, 1000000},
        {"above classic CAN's rates", 1000001, canERR_PARAM, 0},
        {"zero", 0, canERR_PARAM, 0},
        {"a constant this layer does not know", -99, canERR_PARAM, 0},
    };
    for (const Case& c : cases) {
        MemoryCanBus fresh;
        SelectCanBackend(&fresh);
        const canHandle h = canOpenChannel(0, 0);
        ASSERT_GE(h, 0);
        EXPECT_EQ(canSetBusParams(h, c.freq, 4, 3, 1, 1, 0), c.status) << c.name;
        EXPECT_EQ(fresh.LastBitRate(), c.bitsPerSecond) << c.name;
        SelectCanBackend(&bus);
    }
}

TEST(CanLayerWithoutBackend, EveryCallSaysNotInitialised) {
    SelectCanBackend(nullptr);
    canInitializeLibrary();  // nothing to initialise: no crash
    EXPECT_EQ(canOpenChannel(0, canOPEN_EXCLUSIVE), canERR_NOTINITIALIZED);
    EXPECT_EQ(canSetBusParams(0, canBITRATE_500K, 0, 0, 0, 0, 0), canERR_NOTINITIALIZED);
    EXPECT_EQ(canBusOn(0), canERR_NOTINITIALIZED);
    CanFrameEntry e;
    e.id = 0x123;
    EXPECT_EQ(canReadWait(0, &e.id, e.data, &e.dlc, &e.flags, &e.time, 10), canERR_NOTINITIALIZED);
    EXPECT_EQ(e.id, 0x123);
    const std::uint8_t data[8] = {};
    EXPECT_EQ(canWrite(0, 0x1A3, data, 8, 0), canERR_NOTINITIALIZED);
}

// Every status a call can answer is said in words of its own, so that no
// message a person reads is left with a bare number.
TEST(CanStatusText, EveryStatusHasWordsOfItsOwn) {
    const canStatus known[] = {canOK,          canERR_PARAM,          canERR_NOMSG,     canERR_NOTFOUND,
                               canERR_NOCHANNELS, canERR_TIMEOUT,     canERR_NOTINITIALIZED, canERR_INVHANDLE,
                               canERR_TXBUFOFL, canERR_NOT_SUPPORTED, canERR_NO_ACCESS};
    const std::string unknown = CanStatusText(-4);
    std::set<std::string> seen;
    for (const canStatus s : known) {
        const std::string text = CanStatusText(s);
        EXPECT_FALSE(text.empty()) << s;
        EXPECT_NE(text, unknown) << s;
        EXPECT_TRUE(seen.insert(text).second) << s << " says what another status says: " << text;
    }
    EXPECT_EQ(unknown, "unknown status");
    EXPECT_EQ(std::string(CanStatusText(1)), unknown);
}

}  // namespace
