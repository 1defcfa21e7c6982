// Another program cuts the record short (truncates the object) under its
// holders, each a process of its own: they live on, read zeros or write into
// a page that reaches nobody, and say so where they report. A fault that is
// not the record's ends the process as it did without us.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/run_process.h"
#include "support/test_dir.h"
#include "support/wait_for.h"
#include "shared_record/shared_record.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char kObject[] = "/ucwinroadwithcan";

class RecordCut : public ::testing::Test {
protected:
    void SetUp() override {
        shm_unlink(kObject);
        dir_ = TestDir("record-cut");
    }
    void TearDown() override {
        shm_unlink(kObject);
        fs::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static void Touch(const std::string& path) { std::ofstream(path).flush(); }
    // Whether the peer makes `path` (it may have died before).
    static bool Appears(const std::string& path, const std::future<ProcessResult>& peer) {
        WaitFor([&] { return fs::exists(path) || peer.wait_for(0s) == std::future_status::ready; }, 20s, 2ms);
        return fs::exists(path);
    }

    // What a misbehaving program does: `truncate -s SIZE` on the object.
    static void SizeObject(off_t size) {
        const int fd = shm_open(kObject, O_RDWR, 0);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }

    static std::future<ProcessResult> Peer(std::vector<std::string> args) {
        args.insert(args.begin(), {SHM_PEER_PATH, "hold"});
        return std::async(std::launch::async, [args] { return RunProcess(args); });
    }

    std::string dir_;
};

TEST_F(RecordCut, AReaderAndAWriterLiveOnAndSeeWhatTheirPageHolds) {
    // The reader: the record as the plug-in opens it, published by us.
    {
        const SharedRecord bridge = CreateSharedRecord();
        ASSERT_EQ(bridge.status, ShmStatus::Ok);
        PublishDrivingInputs(bridge.view, -390, 1.5, 7.5);
        auto reader = Peer({"reader", "read", "touch", Path("r"), "wait", Path("cut"), "read", "read"});
        ASSERT_TRUE(Appears(Path("r"), reader));
        SizeObject(0);
        Touch(Path("cut"));
        const ProcessResult r = reader.get();
        EXPECT_EQ(r.signal, 0) << "the reader died of signal " << r.signal;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, "intact -0.5 0.5 0.5\ncut 0 0 0\ncut 0 0 0\n");
        // Our own view was not touched during the cut: it was never cut.
        EXPECT_FALSE(SharedRecordCut(bridge.view));
        ReleaseSharedRecord(bridge.mapping, bridge.view);
    }
    shm_unlink(kObject);
    // The writer: Velmar's side, in the other process; it keeps its own
    // values, which reach nobody, and a reader that comes later finds nothing.
    {
        auto writer = Peer({"writer", "publish", "390", "1.5", "7.5", "read", "touch", Path("w"), "wait",
                            Path("cut2"), "publish", "-390", "3", "15", "read", "touch", Path("w2"), "wait",
                            Path("looked")});
        ASSERT_TRUE(Appears(Path("w"), writer));
        SizeObject(0);
        Touch(Path("cut2"));
        ASSERT_TRUE(Appears(Path("w2"), writer));
        EXPECT_EQ(RunProcess({SHM_PEER_PATH, "read"}).output, "1\n") << "an empty object counts as absent";
        Touch(Path("looked"));
        const ProcessResult w = writer.get();
        EXPECT_EQ(w.signal, 0) << "the writer died of signal " << w.signal;
        EXPECT_EQ(w.exitCode, 0);
        EXPECT_EQ(w.output, "intact 0.5 0.5 0.5\ncut -0.5 1 1\n");
    }
}

// Cut, then grown back to 12 bytes: a holder that touched the record while
// it was cut keeps its private page (zeros); one that did not is still in the
// object, which reads all zero after the regrowth until somebody writes it.
TEST_F(RecordCut, GrownBackTheRecordReachesOnlyHoldersThatWereNotCut) {
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok);
    PublishDrivingInputs(bridge.view, -390, 1.5, 7.5);
    auto touched = Peer({"reader", "touch", Path("a"), "wait", Path("cut"), "read", "touch", Path("a2"), "wait",
                         Path("grown"), "read"});
    auto untouched = Peer({"reader", "touch", Path("b"), "wait", Path("grown"), "read"});
    ASSERT_TRUE(Appears(Path("a"), touched) && Appears(Path("b"), untouched));
    SizeObject(0);
    Touch(Path("cut"));
    ASSERT_TRUE(Appears(Path("a2"), touched));
    SizeObject(12);
    EXPECT_EQ(RunProcess({SHM_PEER_PATH, "read"}).output, "0 0 0 0\n") << "grown back, it reads all zero";
    PublishDrivingInputs(bridge.view, 780, 3, 15);  // our view was never cut: it writes the object again
    Touch(Path("grown"));
    const ProcessResult a = touched.get(), b = untouched.get();
    EXPECT_EQ(a.signal, 0);
    EXPECT_EQ(a.output, "cut 0 0 0\ncut 0 0 0\n");
    EXPECT_EQ(b.signal, 0);
    EXPECT_EQ(b.output, "intact 1 1 1\n");
    EXPECT_FALSE(SharedRecordCut(bridge.view));
    ReleaseSharedRecord(bridge.mapping, bridge.view);
}

// A bus error anywhere else is none of ours: it reaches the handler that was
// there before, or, with none, ends the process with SIGBUS as it always did.
TEST_F(RecordCut, AFaultThatIsNotTheRecordsEndsTheProcessAsBefore) {
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok);
    for (const char* role : {"reader", "writer"}) {
        SCOPED_TRACE(role);
        const ProcessResult prior = RunProcess({SHM_PEER_PATH, "hold", role, "--prior", "read", "foreign"});
        EXPECT_EQ(prior.exitCode, 42) << "signal " << prior.signal;
        EXPECT_EQ(prior.output, "intact 0 0 0\nprior handler\n");

        // With no handler before ours (a sanitizer's own is switched off
        // for this run), the default action: death by SIGBUS.
        Child peer;
        std::vector<std::string> environment;
        for (const char* sanitizer : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* options = std::getenv(sanitizer);
            environment.push_back(std::string(sanitizer) + "=" + (options != nullptr ? options : "") +
                                  ":handle_sigbus=0");
        }
        ASSERT_TRUE(peer.Start({SHM_PEER_PATH, "hold", role, "read", "foreign"}, Path("out"), "", environment));
        int status = 0;
        ASSERT_TRUE(peer.Wait(60s, status));
        EXPECT_EQ(status, 128 + SIGBUS);
        EXPECT_EQ(ReadFile(Path("out")), "intact 0 0 0\n");
    }
    ReleaseSharedRecord(bridge.mapping, bridge.view);
}

// read-driving-inputs --watch says that the record was cut and stops with
// its own exit status, rather than printing the zeros of its private page.
TEST_F(RecordCut, ReadDrivingInputsWatchingSaysSoAndStops) {
    const SharedRecord bridge = CreateSharedRecord();
    ASSERT_EQ(bridge.status, ShmStatus::Ok);
    PublishDrivingInputs(bridge.view, -390, 1.5, 7.5);
    Child watch;
    ASSERT_TRUE(watch.Start({READ_DRIVING_INPUTS_PATH, "--watch", "5"}, Path("out"), Path("err")));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(Path("out")).find("-0.5 0.5 0.5\n-0.5") != std::string::npos; }, 20s));
    SizeObject(0);
    int status = 0;
    ASSERT_TRUE(watch.Wait(60s, status));
    EXPECT_EQ(status, 5);
    EXPECT_EQ(ReadFile(Path("err")),
              "read-driving-inputs: the shared record was cut short by another program; "
              "its values are gone (start Velmar again once every program has let the record go)\n");
    const std::string out = ReadFile(Path("out"));
    EXPECT_EQ(out.find("0 0 0"), std::string::npos) << out;
    ReleaseSharedRecord(bridge.mapping, bridge.view);
}

}  // namespace
