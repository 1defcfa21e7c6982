// Both sides of the named record in one process: what holds on every platform.
#include <gtest/gtest.h>

#include "shared_record/shared_record.h"

namespace {

// Holds the record as a reader for as long as it lives, so where it is destroyed decides whether
// the object outlives the bridge. A failed open leaves handle 0, which maps to a null view, and
// the destructor passes both on as they are.
struct Reader {
    SharedRecordHandle handle;
    const TShareMsg* view = nullptr;
    Reader() : handle(OpenSharedRecordForReading()) { view = MapSharedRecordForReading(handle.handle); }
    ~Reader() {
        UnmapSharedRecord(view);
        CloseSharedRecord(handle.handle);
    }
    void Read(float& s, float& g, float& b) const { ReadDrivingInputs(view, s, g, b); }
};

TEST(SharedRecord, NoObjectBeforeTheBridgeCreatesIt) {
    const SharedRecordHandle h = OpenSharedRecordForReading();
    EXPECT_EQ(h.status, ShmStatus::NotFound);
    EXPECT_EQ(h.handle, 0u);
    EXPECT_EQ(MapSharedRecordForReading(h.handle), nullptr);
}

TEST(SharedRecord, ReaderSeesZeroThenEachPublication) {
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok) << ShmStatusText(bridge.status);
    ASSERT_NE(bridge.view, nullptr);
    {
        // The inner scope ends the reader before the bridge is released; otherwise it would still
        // hold the record and the final open would not report NotFound.
        Reader reader;
        ASSERT_EQ(reader.handle.status, ShmStatus::Ok);
        ASSERT_NE(reader.view, nullptr);
        // Start at 1 so that the zeros must come from the record.
        float s = 1, g = 1, b = 1;
        reader.Read(s, g, b);
        EXPECT_EQ(s, 0.0f);
        EXPECT_EQ(g, 0.0f);
        EXPECT_EQ(b, 0.0f);
        PublishDrivingInputs(bridge.view, -780.0f, 98.0f, 7.5f);
        reader.Read(s, g, b);
        EXPECT_EQ(s, -1.0f);
        EXPECT_EQ(g, 1.0f);
        EXPECT_EQ(b, 0.5f);
    }
    ReleaseSharedRecord(bridge.mapping, bridge.view);
    EXPECT_EQ(OpenSharedRecordForReading().status, ShmStatus::NotFound) << "the last holder let go";
}

TEST(SharedRecord, RestartedBridgeWritesIntoTheMemoryTheReaderHolds) {
    SharedRecord first = CreateSharedRecord();
    ASSERT_EQ(first.status, ShmStatus::Ok);
    EXPECT_FALSE(first.joined) << "nobody held the record before";
    PublishDrivingInputs(first.view, 390.0f, 1.5f, 7.5f);
    // Opened before the first bridge lets go, so the record has a holder throughout the gap
    // between the two bridges; without one, the second creation would not join.
    Reader reader;
    ASSERT_NE(reader.view, nullptr);
    ReleaseSharedRecord(first.mapping, first.view);

    float s, g, b;
    reader.Read(s, g, b);
    EXPECT_EQ(s, 0.5f) << "the reader keeps the last values after the bridge closed";

    SharedRecord second = CreateSharedRecord();
    ASSERT_EQ(second.status, ShmStatus::Ok);
    EXPECT_TRUE(second.joined) << "the reader still held it";
    // Joining keeps the contents: 390 / 780 = 0.5 from the first bridge is still there before the
    // second one publishes.
    EXPECT_EQ(share_msg::LoadField(second.view->SteeringAngle), 0.5f);
    PublishDrivingInputs(second.view, -390.0f, 3.0f, 0.0f);
    reader.Read(s, g, b);
    EXPECT_EQ(s, -0.5f);
    EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(b, 0.0f);
    ReleaseSharedRecord(second.mapping, second.view);
}

// Zero and null are what a failed open and map give, so cleanup can run without checking first.
TEST(SharedRecord, ReleasingNothingIsHarmless) {
    ReleaseSharedRecord(0, nullptr);
    UnmapSharedRecord(nullptr);
    CloseSharedRecord(0);
}

}  // namespace
