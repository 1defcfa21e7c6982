// What only POSIX lets a test arrange: a device that refuses every write, a
// file-size limit or a full file system that cuts a line in the middle, and
// a chosen time zone.
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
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

// The process may grow files only so far: a tick's line is cut after
// `room` of its bytes, as on a file system that fills up in the middle of
// the write. SIGXFSZ would end the process; ignored, the write fails with
// EFBIG instead.
struct Cut {
    const char* name;
    std::size_t room;  // bytes of the line that still fit
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class CutLine : public RecordDirTest, public ::testing::WithParamInterface<Cut> {
protected:
    bool TickWithRoomFor(const std::filesystem::path& file, std::size_t room) {
        rlimit saved{};
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = std::filesystem::file_size(file) + room;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = RecordTick(file.string().c_str());
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
        return written;
    }
};

TEST_P(CutLine, FileIsCutBackToWhereTheTickStarted) {
    const auto file = Path("record.txt");
    const std::string earlier = "1:2:3:4 0 0 0 0 0 0 0 0 0 0 0 0\r\n";
    Put(file, earlier);
    for (const auto& field : kSignalFields) (Signals().*field.member).store(-417.8f);  // a line of 93 bytes or more

    EXPECT_FALSE(TickWithRoomFor(file, GetParam().room));
    EXPECT_EQ(Bytes(file), earlier) << "no part of the line stays";
    EXPECT_FALSE(TickWithRoomFor(file, GetParam().room)) << "and again";
    EXPECT_EQ(Bytes(file), earlier);

    // Once there is room again the next tick appends one whole line right
    // after the last one, not after a fragment.
    ASSERT_TRUE(RecordTick(file.string().c_str()));
    const std::string bytes = Bytes(file);
    ASSERT_EQ(bytes.compare(0, earlier.size(), earlier), 0);
    const std::string line = bytes.substr(earlier.size());
    EXPECT_EQ(line.find("\r\n"), line.size() - 2) << line;
    const std::string values = " -417.8 -417.8 -417.8 -417.8 -417.8 -417.8 -417.8 -417.8 -417.8 -417.8 -417.8 -417.8\r\n";
    ASSERT_GT(line.size(), values.size());
    EXPECT_EQ(line.substr(line.size() - values.size()), values);
}

INSTANTIATE_TEST_SUITE_P(Ticks, CutLine,
                         ::testing::Values(Cut{"NoRoomAtAll", 0}, Cut{"OneByte", 1}, Cut{"InTheTimeOfDay", 4},
                                           Cut{"InTheValues", 20}, Cut{"MostOfTheLine", 80}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same on a file system that really fills up: a tmpfs of two pages in a
// mount namespace of this process's own (root only).
TEST_F(RecordTickPosix, FullFileSystemKeepsWholeLinesAndRecordsOnceThereIsSpace) {
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "mounts cannot be made private: " << std::strerror(errno);
    const auto disk = Path("disk");
    std::filesystem::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "no tmpfs may be mounted: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk.string()};

    // Whole lines up to 74 bytes short of the 8192 there is room for; a tick's
    // line of twelve "-417.8" is longer than that.
    const auto file = disk / "record.txt";
    std::string earlier;
    while (earlier.size() + 33 <= 8192 - 74) earlier += "1:2:3:4 0 0 0 0 0 0 0 0 0 0 0 0\r\n";
    ASSERT_EQ(earlier.size(), 8192u - 74);
    Put(file, earlier);
    ASSERT_EQ(Bytes(file), earlier) << "the file system took the earlier lines";
    for (const auto& field : kSignalFields) (Signals().*field.member).store(-417.8f);

    EXPECT_FALSE(RecordTick(file.string().c_str()));
    EXPECT_FALSE(RecordTick(file.string().c_str()));
    // From the last earlier line on, so that a failure shows what followed it.
    const auto fromLastLine = [&](const std::string& bytes) { return bytes.substr(earlier.size() - 33); };
    EXPECT_EQ(fromLastLine(Bytes(file)), fromLastLine(earlier)) << "no part of a line stays";
    EXPECT_EQ(Bytes(file).size(), earlier.size());

    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=64k"), 0) << std::strerror(errno);
    ASSERT_TRUE(RecordTick(file.string().c_str()));
    const std::string bytes = Bytes(file);
    ASSERT_EQ(bytes.compare(0, earlier.size(), earlier), 0);
    const std::string line = bytes.substr(earlier.size());
    EXPECT_EQ(line.find("\r\n"), line.size() - 2) << line;
    EXPECT_NE(line.find(" -417.8 -417.8 "), std::string::npos) << line;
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
