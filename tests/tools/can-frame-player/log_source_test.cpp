// The log play reads: files read again on each pass, pipes (here FIFOs)
// read once, kept when the whole log is wanted first or again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exit_codes.h"
#include "log_source.h"

namespace {

// Three well-formed candump lines. kIds below lists their ids in the same order, so a change to
// one needs the same change to the other.
constexpr const char* kThreeFrames = "(1.0) can0 279#FA\n(1.1) can0 28C#0096\n(1.2) can0 601#01\n";

class PlayLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp writes the final name over the X's in place, so it needs a writable buffer, and
        // `pattern` holds the real path afterwards. An empty TMPDIR counts as unset.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmar-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // A std::thread that is destroyed while still joinable ends the process, so the writer is
        // joined here unless the test has already done it.
        if (writer_.joinable()) writer_.join();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string File(const std::string& text) {
        const std::string path = dir_ + "/drive.log";
        // The stream is a temporary: it is closed, and the text flushed, at the end of this
        // statement, before a reader gets the path.
        std::ofstream(path) << text;
        return path;
    }
    // A FIFO that a thread fills with `text` once it is opened.
    std::string Pipe(const std::string& text) {
        const std::string path = dir_ + "/drive.fifo";
        // mkfifo fails when the name exists, so a test that calls Pipe twice removes the FIFO in
        // between.
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        // The captures are copies because the thread outlives this call. Assigning over a thread
        // that is still joinable would end the process, so an earlier writer must be joined first.
        writer_ = std::thread([path, text] {
            // Opening a FIFO for writing blocks until something opens it for reading. On the
            // test's own thread this would wait forever, as the reader is opened only after Pipe
            // returns.
            const int fd = open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::perror("write");
            close(fd);
        });
        return path;
    }

    static std::vector<std::uint32_t> Pass(PlayLog& log) {
        std::vector<std::uint32_t> ids;
        // Reads to the end and leaves the log there; another pass needs a Rewind first.
        for (CanFrame f; log.Next(f);) ids.push_back(f.id);
        return ids;
    }

    std::string dir_;
    std::thread writer_;
};

const std::vector<std::uint32_t> kIds = {0x279, 0x28C, 0x601};

TEST_F(PlayLogTest, APipeForStrictOrLoopIsReadOnceAndKept) {
    // Exactly one of the two flags is set in each round, so each is shown to be enough on its own
    // to have the pipe kept.
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "loop");
        PlayLog log;
        ASSERT_EQ(log.Open(Pipe(kThreeFrames), strict, !strict), kExitOk);
        writer_.join();
        // With the FIFO gone before the first pass, both passes can only come from what Open kept.
        // It also frees the name for the next round.
        std::filesystem::remove(dir_ + "/drive.fifo");
        EXPECT_TRUE(log.Kept());
        EXPECT_EQ(Pass(log), kIds);
        ASSERT_TRUE(log.Rewind());
        EXPECT_EQ(Pass(log), kIds);
    }
}

// Played as it comes: a frame is there before the rest of the log is
// written (candump -L can0 | can-frame-player play /dev/stdin).
TEST_F(PlayLogTest, APipeWithoutStrictOrLoopIsPlayedAsItComes) {
    const std::string path = dir_ + "/drive.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> firstFrameRead{false};
    writer_ = std::thread([&] {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string first = "(1.0) can0 279#FA\n", second = "(1.1) can0 28C#0096\n";
        if (write(fd, first.data(), first.size()) < 0) std::perror("write");
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The second line is held back until the test has its first frame. The ten seconds bound
        // the wait, so a reader that wants more input first cannot hang the test.
        while (!firstFrameRead.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (write(fd, second.data(), second.size()) < 0) std::perror("write");
        close(fd);
    });
    PlayLog log;
    ASSERT_EQ(log.Open(path, false, false), kExitOk);
    EXPECT_FALSE(log.Kept());
    CanFrame f;
    ASSERT_TRUE(log.Next(f));
    EXPECT_EQ(f.id, 0x279u);
    firstFrameRead.store(true);
    ASSERT_TRUE(log.Next(f));
    EXPECT_EQ(f.id, 0x28Cu);
    // The end of a pipe comes when the writer closes it; ReadFailed then tells a plain end from a
    // read error.
    EXPECT_FALSE(log.Next(f));
    EXPECT_FALSE(log.ReadFailed());
    EXPECT_FALSE(log.Rewind()) << "a pipe cannot be read again";
}

TEST_F(PlayLogTest, APipeTooLongToKeepIsRefused) {
    {
        // The limit is inclusive: three frames fit a limit of 3, and the same log is one too many
        // for the limit of 2 below.
        PlayLog log(3);
        EXPECT_EQ(log.Open(Pipe(kThreeFrames), true, false), kExitOk) << "three frames fit";
        writer_.join();
        std::filesystem::remove(dir_ + "/drive.fifo");
    }
    PlayLog log(2);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(log.Open(Pipe(kThreeFrames), false, true), kExitNoInput);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("holds more than 2 frames"), std::string::npos) << err;
    EXPECT_NE(err.find("play it from a file"), std::string::npos) << err;
}

TEST_F(PlayLogTest, StrictRefusesABadLineFromAPipeOrAFile) {
    const std::string text = "(1.0) can0 279#FA\n(1.1) can0 28C#0Z\n";
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const std::string path = pipe ? Pipe(text) : File(text);
        PlayLog log;
        ::testing::internal::CaptureStderr();
        // The bad line is the second one, yet Open itself fails: under strict the whole log is
        // checked before any frame is handed out.
        EXPECT_EQ(log.Open(path, true, false), kExitDataError);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, path + ":2: data '0Z' is not hexadecimal\n");
        if (pipe) {
            writer_.join();
            std::filesystem::remove(path);
        }
    }
}

// Each bad line is reported once, on the first pass, and counted once.
TEST_F(PlayLogTest, AFileIsReadAgainOnEachPass) {
    PlayLog log;
    ASSERT_EQ(log.Open(File(std::string(kThreeFrames) + "(1.3) can0 28C#0Z\n"), false, true), kExitOk);
    EXPECT_FALSE(log.Kept());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Pass(log), kIds);
    ASSERT_TRUE(log.Rewind());
    EXPECT_EQ(Pass(log), kIds);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, dir_ + "/drive.log:4: data '0Z' is not hexadecimal (skipped)\n");
    EXPECT_EQ(log.BadLines(), 1u);
}

TEST_F(PlayLogTest, ADirectoryIsNoLog) {
    PlayLog log;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(log.Open(dir_, false, false), kExitNoInput);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("is a directory"), std::string::npos);
}

}  // namespace

// "-" is standard input: a pipe, read once (kept under --loop), and the
// player's own descriptor 0 is left open for the rest of the process.
TEST(PlayLogStdin, DashIsStandardInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The test replaces descriptor 0 of the whole test process, so the original is kept here and
    // put back at the end.
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    const std::string text = kThreeFrames;
    // Writing before anyone reads works on one thread because the text is short enough for the
    // pipe's buffer.
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With the last write end closed the reader sees the end of the log; otherwise Open, which
    // reads it all under loop, would wait forever.
    close(fds[1]);
    {
        PlayLog log;
        ASSERT_EQ(log.Open("-", false, true), kExitOk);
        EXPECT_TRUE(log.Kept());
        std::vector<std::uint32_t> ids;
        for (CanFrame f; log.Next(f);) ids.push_back(f.id);
        EXPECT_EQ(ids, kIds);
    }
    // Checked after the block above, so that the log's destructor has run too. F_GETFD fails with
    // -1 on a closed descriptor.
    EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1) << "standard input was closed";
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
}
