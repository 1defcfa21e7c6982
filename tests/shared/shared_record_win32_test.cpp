// What only Windows has: named objects of other kinds in the same namespace
// as the mapping.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include "shared_record/shared_record.h"

namespace {

TEST(SharedRecordWin32, AnotherKindOfObjectUnderTheNameIsRefusedByBothSides) {
    // The event stays open through both attempts. Windows keeps named events and file mappings in
    // one namespace, so the name is held by an object that cannot be opened as a mapping.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, kShareMemName);
    ASSERT_NE(event, nullptr);

    const SharedRecord bridge = CreateSharedRecord();
    EXPECT_EQ(bridge.status, ShmStatus::NotSharedMemory) << ShmStatusText(bridge.status) << " " << bridge.sysError;
    EXPECT_EQ(bridge.view, nullptr);
    EXPECT_EQ(bridge.mapping, 0u);
    const SharedRecordHandle reader = OpenSharedRecordForReading();
    EXPECT_EQ(reader.status, ShmStatus::NotSharedMemory) << ShmStatusText(reader.status) << " " << reader.sysError;
    EXPECT_EQ(reader.handle, 0u);

    CloseHandle(event);
    // The event goes with its last handle, so the name can be had again only after CloseHandle; a
    // create placed any earlier would be refused like the one above.
    const SharedRecord afterwards = CreateSharedRecord();
    EXPECT_EQ(afterwards.status, ShmStatus::Ok) << "the name is free again";
    ReleaseSharedRecord(afterwards.mapping, afterwards.view);
}

}  // namespace
