// The record between real processes, and what POSIX needs beyond Windows:
// holder counting, leftovers of crashed holders, foreign or odd objects.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "support/run_process.h"
#include "shared_record/shared_record.h"

namespace {

const char kObject[] = "/ucwinroadwithcan";

ProcessResult Peer(std::vector<std::string> args) {
    args.insert(args.begin(), SHM_PEER_PATH);
    return RunProcess(args);
}

class SharedRecordPosix : public ::testing::Test {
protected:
    // Leftovers of an earlier, interrupted run must not decide this one.
    void SetUp() override { shm_unlink(kObject); }
    void TearDown() override { shm_unlink(kObject); }

    // Plants an object of our name that no holder protocol knows about.
    static int Plant(off_t size, mode_t mode) {
        const int fd = shm_open(kObject, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd == -1) return -1;
        if (ftruncate(fd, size) != 0 || fchmod(fd, mode) != 0) return -1;
        return fd;
    }
};

TEST_F(SharedRecordPosix, AnotherProcessReadsWhatTheBridgePublishes) {
    EXPECT_EQ(Peer({"read"}).output, "1\n") << "NotFound before any bridge";
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok);
    EXPECT_EQ(Peer({"read"}).output, "0 0 0 0\n");
    PublishDrivingInputs(bridge.view, -780.0f, 98.0f, 7.5f);
    EXPECT_EQ(Peer({"read"}).output, "0 -1 1 0.5\n");
    ReleaseSharedRecord(bridge.mapping, bridge.view);
    EXPECT_EQ(Peer({"read"}).output, "1\n") << "gone with its last holder";
}

TEST_F(SharedRecordPosix, BridgeRestartedInAnotherProcessReachesTheHoldingReader) {
    ASSERT_EQ(Peer({"publish", "390", "1.5", "7.5"}).exitCode, 0);
    EXPECT_EQ(OpenSharedRecordForReading().status, ShmStatus::NotFound);

    // The reader holds the object across two bridge runs.
    const SharedRecord first = CreateSharedRecord();  // stands for a bridge that stays up while we open
    ASSERT_EQ(first.status, ShmStatus::Ok);
    const SharedRecordHandle h = OpenSharedRecordForReading();
    ASSERT_EQ(h.status, ShmStatus::Ok);
    const TShareMsg* view = MapSharedRecordForReading(h.handle);
    ASSERT_NE(view, nullptr);
    ReleaseSharedRecord(first.mapping, first.view);

    ASSERT_EQ(Peer({"publish", "-390", "3", "15"}).exitCode, 0);
    float s, g, b;
    ReadDrivingInputs(view, s, g, b);
    EXPECT_EQ(s, -0.5f);
    EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(b, 1.0f);
    ASSERT_EQ(Peer({"publish", "780", "0", "0"}).exitCode, 0);
    ReadDrivingInputs(view, s, g, b);
    EXPECT_EQ(s, 1.0f) << "a second restart lands in the same memory";

    UnmapSharedRecord(view);
    CloseSharedRecord(h.handle);
    EXPECT_EQ(OpenSharedRecordForReading().status, ShmStatus::NotFound) << "a last reader leaves nothing alive";
    const SharedRecord fresh = CreateSharedRecord();
    ASSERT_EQ(fresh.status, ShmStatus::Ok);
    EXPECT_EQ(share_msg::LoadField(fresh.view->SteeringAngle), 0.0f) << "and the next creation starts at zero";
    ReleaseSharedRecord(fresh.mapping, fresh.view);
}

TEST_F(SharedRecordPosix, LeftoverOfACrashedBridgeIsNotALiveObject) {
    const ProcessResult crashed = Peer({"publish-and-die", "390", "3", "15"});
    ASSERT_EQ(crashed.signal, SIGKILL);
    struct stat st {};
    ASSERT_EQ(stat("/dev/shm/ucwinroadwithcan", &st), 0) << "the crash left the name behind";

    EXPECT_EQ(Peer({"read"}).output, "1\n") << "a reader finds nothing live";
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok);
    float s, g, b;
    ReadDrivingInputs(bridge.view, s, g, b);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(b, 0.0f);
    ReleaseSharedRecord(bridge.mapping, bridge.view);
}

// Two bridges that come and go at once: one may unlink the name between the
// other's open and its lock. That one then holds an object nobody can find
// any more and must open the name again, never report a failure.
TEST_F(SharedRecordPosix, CreatorRacingALastHolderOpensAgain) {
    constexpr int kRounds = 2000;
    std::atomic<int> failures{0};
    std::atomic<ShmStatus> failure{ShmStatus::Ok};
    auto bridge = [&] {
        for (int i = 0; i < kRounds; ++i) {
            const SharedRecord r = CreateSharedRecord();
            if (r.status != ShmStatus::Ok) {
                failure = r.status;
                ++failures;
            }
            ReleaseSharedRecord(r.mapping, r.view);
        }
    };
    std::thread second(bridge);
    bridge();
    second.join();
    EXPECT_EQ(failures.load(), 0) << ShmStatusText(failure.load());
}

// A reader that polls while the bridge starts (a plug-in switched on
// before Connect CAN) may open the object between its creation and its
// first 12 bytes: neither side may then take the other for a broken record.
TEST_F(SharedRecordPosix, AReaderPollingWhileTheBridgeStartsDisturbsNeither) {
    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> bridgeFailures{0}, readerRefusals{0};
    std::atomic<ShmStatus> bridgeFailure{ShmStatus::Ok}, readerRefusal{ShmStatus::Ok};
    std::thread reader([&] {
        while (!done.load()) {
            const SharedRecordHandle h = OpenSharedRecordForReading();
            if (h.status == ShmStatus::Ok) {
                CloseSharedRecord(h.handle);
            } else if (h.status != ShmStatus::NotFound) {
                readerRefusal = h.status;
                ++readerRefusals;
            }
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        const SharedRecord r = CreateSharedRecord();
        if (r.status != ShmStatus::Ok) {
            bridgeFailure = r.status;
            ++bridgeFailures;
        }
        ReleaseSharedRecord(r.mapping, r.view);
    }
    done = true;
    reader.join();
    EXPECT_EQ(bridgeFailures.load(), 0) << ShmStatusText(bridgeFailure.load());
    EXPECT_EQ(readerRefusals.load(), 0) << ShmStatusText(readerRefusal.load());
}

// A crashed bridge's leftover, with a reader polling: the reader counts it
// as absent and holds it only for a moment, so the next bridge still finds
// nobody and starts the record all zero, never from the dead run's values.
TEST_F(SharedRecordPosix, ALeftoverIsStartedAllZeroWhileAReaderPolls) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const SharedRecordHandle h = OpenSharedRecordForReading();
            if (h.status == ShmStatus::Ok) CloseSharedRecord(h.handle);
        }
    });
    int stale = 0;
    for (int i = 0; i < 1000; ++i) {
        // What a bridge that died leaves: 12 bytes of its values, no lock.
        // (A fresh object each time: the last one may still be held by the
        // reader, and a held record is a live one, reused as it is.)
        shm_unlink("/ucwinroadwithcan");
        const int fd = shm_open("/ucwinroadwithcan", O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_NE(fd, -1);
        const TShareMsg old{0.5f, 0.25f, 1.0f};
        ASSERT_EQ(pwrite(fd, &old, sizeof old, 0), static_cast<ssize_t>(sizeof old));
        close(fd);

        const SharedRecord r = CreateSharedRecord();
        ASSERT_EQ(r.status, ShmStatus::Ok) << ShmStatusText(r.status);
        if (share_msg::LoadField(r.view->SteeringAngle) != 0.0f) ++stale;
        ReleaseSharedRecord(r.mapping, r.view);
    }
    done = true;
    reader.join();
    EXPECT_EQ(stale, 0) << "records started from a dead bridge's values";
}

TEST_F(SharedRecordPosix, CreatedForItsOwnerOnlyAndReadOnlyForTheReader) {
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok);
    struct stat st {};
    ASSERT_EQ(stat("/dev/shm/ucwinroadwithcan", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 12);

    const SharedRecordHandle h = OpenSharedRecordForReading();
    ASSERT_EQ(h.status, ShmStatus::Ok);
    EXPECT_EQ(fcntl(static_cast<int>(h.handle - 1), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(fcntl(static_cast<int>(h.handle - 1), F_GETFD) & FD_CLOEXEC);
    const TShareMsg* view = MapSharedRecordForReading(h.handle);
    ASSERT_NE(view, nullptr);

    // The kernel's own account of the reader's mapping: read-only, shared.
    std::ifstream maps("/proc/self/maps");
    std::string line, perms;
    const auto address = reinterpret_cast<std::uintptr_t>(view);
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range;
        in >> range >> perms;
        const auto dash = range.find('-');
        const auto lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (address >= lo && address < hi) break;
        perms.clear();
    }
    EXPECT_EQ(perms, "r--s");

    UnmapSharedRecord(view);
    CloseSharedRecord(h.handle);
    ReleaseSharedRecord(bridge.mapping, bridge.view);
}

// A holder started with standard input, output and error closed: neither
// side's descriptor may be one of them, or the next thing it prints would
// be written into the record. In a child, whose exit code says what it saw.
TEST_F(SharedRecordPosix, NeverOnAStandardDescriptorEvenWhenTheyAreClosed) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        for (int fd = 0; fd <= 2; ++fd) close(fd);
        const auto closedStill = [] {
            for (int fd = 0; fd <= 2; ++fd)
                if (fcntl(fd, F_GETFD) != -1) return false;
            return true;
        };
        const SharedRecord bridge = CreateSharedRecord();
        if (bridge.status != ShmStatus::Ok) _exit(10);
        if (static_cast<int>(bridge.mapping - 1) <= 2 || !closedStill()) _exit(11);
        const SharedRecordHandle reader = OpenSharedRecordForReading();
        if (reader.status != ShmStatus::Ok) _exit(12);
        if (static_cast<int>(reader.handle - 1) <= 2 || !closedStill()) _exit(13);
        const TShareMsg* view = MapSharedRecordForReading(reader.handle);
        PublishDrivingInputs(bridge.view, -390.0f, 1.5f, 3.75f);
        float s = 0, g = 0, b = 0;
        ReadDrivingInputs(view, s, g, b);
        if (s != -0.5f || g != 0.5f || b != 0.25f) _exit(14);
        UnmapSharedRecord(view);
        CloseSharedRecord(reader.handle);
        ReleaseSharedRecord(bridge.mapping, bridge.view);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/12: not opened, 11: the creator's descriptor is 0, 1 or 2 (or it left "
                                         "one open), 13: the reader's, 14: the values did not pass";
}

struct OddObject {
    const char* name;
    off_t size;
    mode_t mode;
    ShmStatus expected;
};

void PrintTo(const OddObject& o, std::ostream* os) { *os << o.name; }

class SharedRecordOddObjects : public SharedRecordPosix, public ::testing::WithParamInterface<OddObject> {};

// Neither side may map an object that would fault (SIGBUS) or that another
// user could write: both refuse it with a reason and leave it alone.
TEST_P(SharedRecordOddObjects, BothSidesRefuseWithAReason) {
    const OddObject& o = GetParam();
    const int planted = Plant(o.size, o.mode);
    ASSERT_NE(planted, -1);
    // Make it look live to the reader: a holder with a read lock.
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(planted, F_OFD_SETLK, &fl), 0);

    const SharedRecord bridge = CreateSharedRecord();
    EXPECT_EQ(bridge.status, o.expected) << ShmStatusText(bridge.status);
    EXPECT_EQ(bridge.view, nullptr);
    EXPECT_EQ(bridge.mapping, 0u);
    const SharedRecordHandle reader = OpenSharedRecordForReading();
    EXPECT_EQ(reader.status, o.expected);
    EXPECT_EQ(reader.handle, 0u);

    struct stat st {};
    ASSERT_EQ(fstat(planted, &st), 0);
    EXPECT_EQ(st.st_size, o.size) << "the foreign object is left as it was";
    close(planted);
}

INSTANTIATE_TEST_SUITE_P(Refused, SharedRecordOddObjects,
                         ::testing::Values(OddObject{"TooSmall", 4, 0600, ShmStatus::WrongSize},
                                           OddObject{"TooLarge", 4096, 0600, ShmStatus::WrongSize},
                                           OddObject{"OpenToEveryone", 12, 0666, ShmStatus::AccessDenied},
                                           OddObject{"GroupReadable", 12, 0640, ShmStatus::AccessDenied}),
                         [](const auto& info) { return std::string(info.param.name); });

// Something other than a shared memory object under our name, as any user
// can place one in /dev/shm. A FIFO would block an open for reading until a
// writer came; a socket or a device cannot be mapped as a record at all.
struct OddKind {
    const char* name;
    // Puts the thing at `path`; false with a reason when this system does not allow it.
    std::function<bool(const char* path, std::string& whyNot)> place;
};

void PrintTo(const OddKind& k, std::ostream* os) { *os << k.name; }

class SharedRecordOddKinds : public SharedRecordPosix, public ::testing::WithParamInterface<OddKind> {
protected:
    static constexpr char kPath[] = "/dev/shm/ucwinroadwithcan";
    static void Remove() {
        if (rmdir(kPath) != 0) unlink(kPath);
    }
    void SetUp() override { Remove(); }
    void TearDown() override { Remove(); }
};

TEST_P(SharedRecordOddKinds, BothSidesRefuseWithoutWaiting) {
    const char* path = kPath;
    std::string whyNot;
    if (!GetParam().place(path, whyNot)) GTEST_SKIP() << whyNot;
    struct stat before {};
    ASSERT_EQ(lstat(path, &before), 0);

    SharedRecord bridge;
    SharedRecordHandle reader;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread both([&] {
        bridge = CreateSharedRecord();
        reader = OpenSharedRecordForReading();
        done.set_value();
    });
    const bool inTime = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    int writer = -1;
    if (!inTime) writer = open(path, O_WRONLY | O_NONBLOCK);  // lets an open blocked on a FIFO return
    both.join();
    if (writer != -1) close(writer);
    EXPECT_TRUE(inTime) << "an open waited on the object";

    EXPECT_EQ(bridge.status, ShmStatus::NotSharedMemory) << ShmStatusText(bridge.status);
    EXPECT_EQ(bridge.view, nullptr);
    EXPECT_EQ(bridge.mapping, 0u);
    EXPECT_EQ(reader.status, ShmStatus::NotSharedMemory) << ShmStatusText(reader.status);
    EXPECT_EQ(reader.handle, 0u);

    struct stat after {};
    ASSERT_EQ(lstat(path, &after), 0) << "the object is left in place";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

bool Failed(const char* what, std::string& whyNot) {
    whyNot = std::string(what) + ": " + std::strerror(errno);
    return false;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, SharedRecordOddKinds,
    ::testing::Values(
        OddKind{"Fifo",
                [](const char* path, std::string& whyNot) {
                    return mkfifo(path, 0600) == 0 || Failed("mkfifo", whyNot);
                }},
        OddKind{"Socket",
                [](const char* path, std::string& whyNot) {
                    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
                    if (s == -1) return Failed("socket", whyNot);
                    sockaddr_un addr {};
                    addr.sun_family = AF_UNIX;
                    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
                    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
                    if (!bound) Failed("bind", whyNot);
                    chmod(path, 0600);
                    close(s);  // the socket file stays behind, as a dead server's does
                    return bound;
                }},
        OddKind{"CharacterDevice",
                [](const char* path, std::string& whyNot) {
                    // /dev/null's numbers: needs the right to make device
                    // nodes (tests run as root in a private /dev/shm).
                    struct statvfs fs {};
                    if (statvfs("/dev/shm", &fs) == 0 && (fs.f_flag & ST_NODEV) != 0) {
                        whyNot = "/dev/shm is mounted nodev: no device node there can be opened at all";
                        return false;
                    }
                    struct stat null {};
                    if (stat("/dev/null", &null) != 0) return Failed("stat /dev/null", whyNot);
                    return mknod(path, S_IFCHR | 0600, null.st_rdev) == 0 || Failed("mknod", whyNot);
                }},
        OddKind{"SymbolicLink",
                [](const char* path, std::string& whyNot) {
                    return symlink("/dev/null", path) == 0 || Failed("symlink", whyNot);
                }},
        OddKind{"Directory",
                [](const char* path, std::string& whyNot) {
                    return mkdir(path, 0700) == 0 || Failed("mkdir", whyNot);
                }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
