// What only POSIX lets a test arrange: a device that refuses every write, a
// file-size limit that cuts a line in the middle, and a chosen time zone.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>

#include "record_file.h"
#include "recorder/recorder.h"

namespace {

using RecordTickPosix = RecordDirTest;

TEST_F(RecordTickPosix, FailedWriteIsReportedAndTheNextTickTriesAgain) {
    // /dev/full opens, and refuses every byte when the line is written out.
    EXPECT_FALSE(RecordTick("/dev/full"));
    EXPECT_FALSE(RecordTick("/dev/full"));
    EXPECT_TRUE(RecordTick(Path("record.txt").string().c_str()));
}

TEST_F(RecordTickPosix, PartOfALineTheFileSystemAcceptedStays) {
    const auto file = Path("record.txt");
    const std::string earlier = "1:2:3:4 0 0 0 0 0 0 0 0 0 0 0 0\r\n";
    Put(file, earlier);

    // The process may grow files to 40 bytes: the first tick's line is cut
    // after 40 - earlier.size() bytes. SIGXFSZ would end the process; ignored,
    // the write fails with EFBIG instead.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool cut = RecordTick(file.string().c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(cut);
    std::string bytes = Bytes(file);
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(bytes.compare(0, earlier.size(), earlier), 0);

    // Nothing is repaired or retried: the next tick simply appends its line.
    ASSERT_TRUE(RecordTick(file.string().c_str()));
    bytes = Bytes(file);
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(bytes.find("\r\n", earlier.size()), bytes.size() - 2);
}

TEST(LocalTime, IsTheWallClockInTheProcessTimeZone) {
    // Five hours east of UTC, so a clock read in UTC would show.
    const char* saved = getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    setenv("TZ", "XYZ-5", 1);
    tzset();
    for (int attempt = 0; attempt < 3; ++attempt) {
        timespec before{}, after{};
        clock_gettime(CLOCK_REALTIME, &before);
        const LocalTimeOfDay t = CurrentLocalTime();
        clock_gettime(CLOCK_REALTIME, &after);
        if (before.tv_sec != after.tv_sec) continue;  // a second boundary passed between the reads
        tm utc{};
        gmtime_r(&before.tv_sec, &utc);
        EXPECT_EQ(t.hour, (utc.tm_hour + 5) % 24);
        EXPECT_EQ(t.minute, utc.tm_min);
        EXPECT_EQ(t.second, utc.tm_sec);
        EXPECT_LT(t.milliseconds, 1000);
        break;
    }
    if (saved) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
}

}  // namespace
