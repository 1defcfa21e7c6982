// velmar-relay between two machines made of namespaces (two_machines.h):
// the bridge's stand-in on the car's machine, sim-host with Sarnobel on the
// simulator's, the relay between; faults on the link and the processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_dir.h"
#include "support/wait_for.h"
#include "two_machines.h"

namespace {

using namespace std::chrono;
using std::chrono::milliseconds;

struct Values {
    const char* steer;
    const char* gas;
    const char* brake;
    // What shm_peer read prints for a record holding them.
    std::string Read() const { return std::string("0 ") + steer + " " + gas + " " + brake + "\n"; }
};

constexpr Values kFirst{"-0.3125", "0.6875", "0.0625"};
constexpr Values kSecond{"0.5", "0.25", "0"};
constexpr Values kThird{"0.125", "0", "0.9375"};

class RelayLink : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!car_.Start("car", why) || !sim_.Start("sim", why) || !JoinByVeth(car_, sim_, why))
            GTEST_SKIP() << "two machines on one cannot be made here: " << why;
        dir_ = TestDir("relay");
        domain_ = std::to_string(1 + getpid() % 200);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // What the bridge's stand-in stores next (written whole, then renamed).
    void Set(const Values& v) {
        {
            std::ofstream(Path("values.tmp")) << v.steer << " " << v.gas << " " << v.brake << "\n";
        }
        std::filesystem::rename(Path("values.tmp"), Path("values"));
    }
    void StartSource(Child& c) {
        ASSERT_TRUE(c.Start(car_.Inside({RECORD_SOURCE_PATH, Path("values")}), Path("source.out"), Path("source.err")));
    }
    void StartRelay(Child& c, const Machine& m, const std::string& out, std::vector<std::string> args) {
        args.insert(args.begin(), RELAY_PATH);
        ASSERT_TRUE(c.Start(m.Inside(args), Path(out), Path(out + ".err"), {TsanOptions()}));
    }
    // Under ThreadSanitizer: Cyclone's own (uninstrumented) frames are not
    // reported; harmless in any other build.
    static std::string TsanOptions() {
        const char* tsan = std::getenv("TSAN_OPTIONS");
        return std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "") + " suppressions=" TSAN_SUPPRESSIONS;
    }
    static std::string Read(const Machine& m) {
        std::string out;
        m.Sh(SHM_PEER_PATH " read", &out);
        return out;
    }
    bool RecordHolds(const Machine& m, const Values& v, milliseconds within) {
        return WaitFor([&] { return Read(m) == v.Read(); }, within, milliseconds(2));
    }
    bool Says(const std::string& out, const std::string& text, milliseconds within) {
        return WaitFor([&] { return ReadFile(Path(out)).find(text) != std::string::npos; }, within, milliseconds(2));
    }
    std::string Log(const std::string& out) { return "\n--- " + out + ":\n" + ReadFile(Path(out)) + ReadFile(Path(out + ".err")); }

    void StartForge(Child& c, std::vector<std::string> args) {
        const bool go = !args.empty() && args[0] == "--go";
        args.insert(args.begin() + (go ? 2 : 0), {domain_, "VelmarDrivingInputs"});
        args.insert(args.begin(), FORGE_PATH);
        ASSERT_TRUE(c.Start(car_.Inside(args), Path("forge.out"), Path("forge.err"), {TsanOptions()}));
    }
    // The figure after `label` on the last line of `out` that has it.
    std::uint64_t LastFigure(const std::string& out, const std::string& label) {
        const std::string text = ReadFile(Path(out));
        const auto at = text.rfind(label);
        return at == std::string::npos ? ~std::uint64_t{0} : std::stoull(text.substr(at + label.size()));
    }

    Machine car_, sim_;  // destroyed last: the children below go first
    std::string dir_, domain_;
};

// The car's inputs are the values stored on the far side, through a sender
// that starts before the record exists, a sender killed and started again,
// and a receiver killed and started again while Sarnobel holds the record.
TEST_F(RelayLink, CarDrivesWithTheFarSidesValues) {
    Child sender, source, receiver, host;
    StartRelay(sender, car_, "send1.out", {"send", "-d", domain_});
    ASSERT_TRUE(Says("send1.out", "waiting for the shared record", seconds(5))) << Log("send1.out");
    Set(kFirst);
    StartSource(source);
    ASSERT_TRUE(Says("send1.out", "holding the shared record", seconds(5))) << Log("send1.out");
    StartRelay(receiver, sim_, "receive1.out", {"receive", "-d", domain_});
    ASSERT_TRUE(RecordHolds(sim_, kFirst, seconds(15))) << Read(sim_) << Log("send1.out") << Log("receive1.out");

    ASSERT_TRUE(host.Start(sim_.Inside({SIM_HOST_PATH, "-D", "SARNOBEL=" SARNOBEL_PATH, "-D", "GO=" + Path("go"),
                                        "-D", std::string("STEER=") + kFirst.steer, "-D", std::string("GAS=") + kFirst.gas,
                                        "-D", std::string("BRAKE=") + kFirst.brake, "-D",
                                        std::string("STEER2=") + kThird.steer, "-D", std::string("GAS2=") + kThird.gas,
                                        "-D", std::string("BRAKE2=") + kThird.brake, SCENARIO_PATH}),
                           Path("host.out"), Path("host.err")));
    ASSERT_TRUE(Says("host.out", "fed from the record", seconds(10))) << Log("host.out");

    // A sender that dies and comes back: the receiver goes on by itself.
    sender.Stop(SIGKILL, milliseconds(0));
    Set(kSecond);
    Child sender2;
    StartRelay(sender2, car_, "send2.out", {"send", "-d", domain_});
    EXPECT_TRUE(RecordHolds(sim_, kSecond, seconds(15))) << Read(sim_) << Log("receive1.out");
    EXPECT_TRUE(Says("receive1.out", "the record follows the sender", seconds(2))) << Log("receive1.out");

    // A receiver killed while Sarnobel holds the record: the record stays,
    // and the next receiver writes into that same memory (the car drives
    // with what it writes).
    receiver.Stop(SIGKILL, milliseconds(0));
    EXPECT_EQ(Read(sim_), kSecond.Read());
    Set(kThird);
    Child receiver2;
    StartRelay(receiver2, sim_, "receive2.out", {"receive", "-d", domain_});
    EXPECT_TRUE(RecordHolds(sim_, kThird, seconds(15))) << Read(sim_) << Log("receive2.out");
    EXPECT_TRUE(Says("receive2.out", "the shared record is held already", seconds(1))) << Log("receive2.out");
    EXPECT_EQ(ReadFile(Path("receive1.out")).find("held already"), std::string::npos) << Log("receive1.out");
    std::ofstream(Path("go")).put('\n');
    int status = -1;
    ASSERT_TRUE(host.Wait(seconds(20), status));
    EXPECT_EQ(status, 0) << Log("host.out");

    EXPECT_EQ(sender2.Stop(SIGTERM, seconds(5)), 0) << Log("send2.out");
    EXPECT_EQ(receiver2.Stop(SIGTERM, seconds(5)), 0) << Log("receive2.out");
}

// The link cut for 2 s (unicast peers): the receiver reports silence within
// its deadline, the record keeps the last values, the loss is counted, and
// samples flow again as soon as the link is back, with no restart.
TEST_F(RelayLink, CutLinkIsReportedHeldAndResumed) {
    Child source, sender, receiver;
    Set(kFirst);
    StartSource(source);
    ASSERT_TRUE(Says("source.out", "ready", seconds(5)));
    StartRelay(sender, car_, "send.out", {"send", "-d", domain_, "--peers", "10.77.0.2", "-i", "relay0"});
    // The receiver from a config file whose peer list names both machines,
    // its own included, as one file shared by a rig would.
    std::ofstream(Path("relay.conf")) << "peers = 10.77.0.1, 10.77.0.2\ndeadline-ms = 50\n";
    StartRelay(receiver, sim_, "receive.out", {"receive", "-d", domain_, "--config", Path("relay.conf")});
    ASSERT_TRUE(RecordHolds(sim_, kFirst, seconds(15))) << Read(sim_) << Log("send.out") << Log("receive.out");

    ASSERT_EQ(car_.Sh("ip link set relay0 down"), 0);
    const auto cut = steady_clock::now();
    Set(kSecond);
    ASSERT_TRUE(Says("receive.out", "receive: link silent since", seconds(2))) << Log("receive.out");
    const auto silent = steady_clock::now();
    std::this_thread::sleep_until(cut + seconds(2));
    EXPECT_EQ(Read(sim_), kFirst.Read()) << "the record keeps the last values while the link is down";

    ASSERT_EQ(car_.Sh("ip link set relay0 up"), 0);
    const auto up = steady_clock::now();
    EXPECT_TRUE(RecordHolds(sim_, kSecond, seconds(5))) << Read(sim_) << Log("receive.out");
    const auto resumed = steady_clock::now();
    const auto toSilent = duration_cast<milliseconds>(silent - cut).count();
    const auto toResume = duration_cast<milliseconds>(resumed - up).count();
    std::printf("silence reported %lld ms after the cut (deadline 50 ms); values back %lld ms after the link\n",
                static_cast<long long>(toSilent), static_cast<long long>(toResume));
    // Far from the figures (the bench measures them: about 50 ms and 5 ms):
    // only what cannot be a loaded machine's doing.
    EXPECT_LT(toSilent, 1000);
    EXPECT_LT(toResume, 2000);
    EXPECT_TRUE(Says("receive.out", "link back after", seconds(1))) << Log("receive.out");

    int status = 0;
    EXPECT_FALSE(receiver.Wait(milliseconds(0), status)) << "the receiver ran on throughout";
    EXPECT_EQ(receiver.Stop(SIGTERM, seconds(5)), 0);
    const std::string out = ReadFile(Path("receive.out"));
    const auto last = out.rfind("receive: stopped; ");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_GT(std::stoll(out.substr(last + 18)), 0) << "the samples lost in the cut are counted: " << out;
}

// Samples of another domain or another topic never reach the record; the
// right one does, on the same link.
TEST_F(RelayLink, OnlyItsOwnDomainAndTopicAreApplied) {
    Child source, otherDomain, otherTopic, receiver, sender;
    Set(kFirst);
    StartSource(source);
    ASSERT_TRUE(Says("source.out", "ready", seconds(5)));
    const std::string nextDomain = std::to_string(std::stoi(domain_) + 1);
    StartRelay(otherDomain, car_, "domain.out", {"send", "-d", nextDomain});
    StartRelay(otherTopic, car_, "topic.out", {"send", "-d", domain_, "-t", "OtherInputs"});
    StartRelay(receiver, sim_, "receive.out", {"receive", "-d", domain_});
    ASSERT_TRUE(Says("domain.out", "samples/s", seconds(5))) << Log("domain.out");
    ASSERT_TRUE(Says("topic.out", "no reader since", seconds(5))) << Log("topic.out");
    std::this_thread::sleep_for(seconds(2));
    EXPECT_EQ(Read(sim_), "0 0 0 0\n");
    EXPECT_NE(ReadFile(Path("receive.out")).find("no sample yet"), std::string::npos) << Log("receive.out");
    EXPECT_EQ(ReadFile(Path("receive.out")).find("link alive"), std::string::npos) << Log("receive.out");

    StartRelay(sender, car_, "send.out", {"send", "-d", domain_});
    EXPECT_TRUE(RecordHolds(sim_, kFirst, seconds(15))) << Read(sim_) << Log("receive.out");
}

// A second sender on the topic: each sender's numbers are its own (no
// restarts, no loss), the record stays with the first sender and the
// receiver says so every second; when the first one stops, the other takes
// over, and that is said too.
// A receiver started with standard output or error closed (as a service
// manager or nohup may start it): its status lines go nowhere, never into
// the record, which holds the sender's values in its 12 bytes.
TEST_F(RelayLink, AReceiverWithAClosedStandardStreamKeepsItsRecordClean) {
    for (const char* closed : {"1", "2"}) {
        SCOPED_TRACE(std::string("descriptor ") + closed + " closed");
        Child forge, receiver;
        ASSERT_TRUE(receiver.Start(sim_.Inside({"/bin/sh", "-c", std::string("exec \"$@\" ") + closed + ">&-", "sh",
                                                RELAY_PATH, "receive", "-d", domain_}),
                                   Path("receive.out"), Path("receive.out.err"), {TsanOptions()}));
        StartForge(forge, {"20", std::string("+:now:") + kFirst.steer + ":" + kFirst.gas + ":" + kFirst.brake, "repeat"});
        ASSERT_TRUE(RecordHolds(sim_, kFirst, seconds(20))) << Read(sim_) << Log("forge.out") << Log("receive.out");
        // Its first status lines, those of a sender found and of a second gone.
        std::this_thread::sleep_for(milliseconds(1500));
        std::string size;
        sim_.Sh("stat -c %s /dev/shm/ucwinroadwithcan", &size);
        EXPECT_EQ(size, "12\n");
        EXPECT_EQ(Read(sim_), kFirst.Read());
        EXPECT_EQ(receiver.Stop(SIGTERM, seconds(5)), 0) << Log("receive.out");
        EXPECT_EQ(forge.Stop(SIGTERM, seconds(5)), 0) << Log("forge.out");
    }
}

TEST_F(RelayLink, TwoSendersAreToldApartAndOneIsFollowed) {
    Child source, sender, receiver, forge;
    Set(kFirst);
    StartSource(source);
    ASSERT_TRUE(Says("source.out", "ready", seconds(5)));
    StartRelay(sender, car_, "send.out", {"send", "-d", domain_});
    // A deadline far beyond a loaded machine's stalls: the first sender keeps
    // the record while it runs.
    StartRelay(receiver, sim_, "receive.out", {"receive", "-d", domain_, "--deadline-ms", "2000"});
    ASSERT_TRUE(RecordHolds(sim_, kFirst, seconds(15))) << Read(sim_) << Log("receive.out");

    StartForge(forge, {"1", std::string("+:now:") + kSecond.steer + ":" + kSecond.gas + ":" + kSecond.brake, "repeat"});
    ASSERT_TRUE(Says("forge.out", "matched", seconds(20))) << Log("forge.out");
    ASSERT_TRUE(Says("receive.out", "2 senders publish", seconds(5))) << Log("receive.out");
    const auto until = steady_clock::now() + seconds(2);
    while (steady_clock::now() < until) ASSERT_EQ(Read(sim_), kFirst.Read()) << Log("receive.out");
    const std::string out = ReadFile(Path("receive.out"));
    EXPECT_NE(out.find("the record follows velmar-relay send on "), std::string::npos) << out;
    EXPECT_NE(out.find("not written: relay_forge pid "), std::string::npos) << out;
    EXPECT_EQ(out.find("started again"), std::string::npos) << out;
    EXPECT_LT(LastFigure("receive.out", "missed "), 1000u) << out;

    EXPECT_EQ(sender.Stop(SIGTERM, seconds(5)), 0);
    EXPECT_TRUE(RecordHolds(sim_, kSecond, seconds(15))) << Read(sim_) << Log("receive.out");
    EXPECT_TRUE(Says("receive.out", "the record follows the sender relay_forge pid", seconds(5))) << Log("receive.out");
    EXPECT_EQ(forge.Stop(SIGTERM, seconds(5)), 0) << Log("forge.out");
    EXPECT_EQ(receiver.Stop(SIGTERM, seconds(5)), 0) << Log("receive.out");
}

// Samples no bridge publishes never reach the record, and are counted on the
// status line; forged numbers and stamps give sane figures.
TEST_F(RelayLink, ForgedSamplesAreRefusedAndCountedAndWrapNoFigure) {
    Child receiver, forge;
    StartRelay(receiver, sim_, "receive.out", {"receive", "-d", domain_});
    ASSERT_TRUE(Says("receive.out", "holding the shared record", seconds(10))) << Log("receive.out");
    // In order: good, five refused (NaN, a pedal above 1, infinities), good
    // with a stamp of INT64_MIN, good (negatives, large steering) after a
    // jump to 2^63, refused at 2^64-1. The record ends with the last good one.
    // A quarter of a second apart: the receiver keeps only the newest sample
    // it has not taken yet, and a sanitizer build on two busy cores may take
    // one late.
    std::vector<std::string> args = {"250",
                                     "1:now:0.5:0.25:0",
                                     "2:now:nan:0:0",
                                     "3:now:0:3:0",
                                     "4:now:0:0:inf",
                                     "5:now:-inf:0:0",
                                     "6:now:0:0:1.0001",
                                     "7:-9223372036854775808:0.125:0:0.9375",
                                     "9223372036854775808:9223372036854775807:-2000:-0.5:1",
                                     "18446744073709551615:now:0:nan:0"};
    args.insert(args.begin(), {"--go", Path("go")});
    StartForge(forge, args);
    // Samples go once the receiver has matched the forging writer (best
    // effort: a sample before that would be lost).
    ASSERT_TRUE(Says("receive.out", "alive of 1,", seconds(30))) << Log("receive.out");
    std::ofstream(Path("go")).put('\n');
    ASSERT_TRUE(Says("forge.out", "sent 9", seconds(30))) << Log("forge.out");
    EXPECT_TRUE(RecordHolds(sim_, {"-2000", "-0.5", "1"}, seconds(5))) << Read(sim_) << Log("receive.out");
    ASSERT_TRUE(Says("receive.out", "refused 6 (last: throttle is NaN)", seconds(5))) << Log("receive.out");
    EXPECT_EQ(receiver.Stop(SIGTERM, seconds(5)), 0);
    const std::string out = ReadFile(Path("receive.out"));
    EXPECT_NE(out.find("receive: stopped; 0 samples missed in all"), std::string::npos) << out;
    EXPECT_NE(out.find("2 sequence jumps"), std::string::npos) << out;
    EXPECT_EQ(out.find("missed 1844"), std::string::npos) << out;
}

// A stdout that goes away (`velmar-relay receive | head -n 1`) stops the
// status lines, not the receiver: it goes on writing the record.
TEST_F(RelayLink, AClosedStdoutStopsTheLinesNotTheReceiver) {
    Child source, sender, receiver;
    Set(kFirst);
    StartSource(source);
    ASSERT_TRUE(Says("source.out", "ready", seconds(5)));
    StartRelay(sender, car_, "send.out", {"send", "-d", domain_});
    const std::string fifo = Path("receive.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // SIGPIPE as a shell leaves it, whatever the test runner did with it.
    ASSERT_TRUE(receiver.Start(sim_.Inside({"/usr/bin/env", "--default-signal=PIPE", RELAY_PATH, "receive", "-d", domain_}),
                               fifo, Path("receive.err"), {TsanOptions()}));
    std::string head;
    ASSERT_TRUE(WaitFor(
        [&] {
            char buffer[256];
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0) head.append(buffer, static_cast<std::size_t>(n));
            return head.find('\n') != std::string::npos;
        },
        seconds(15), milliseconds(5)));
    close(reader);  // what head -n 1 does after its line
    EXPECT_TRUE(RecordHolds(sim_, kFirst, seconds(15))) << Read(sim_) << ReadFile(Path("receive.err"));
    Set(kSecond);
    EXPECT_TRUE(RecordHolds(sim_, kSecond, seconds(15))) << Read(sim_) << ReadFile(Path("receive.err"));
    int status = -1;
    EXPECT_FALSE(receiver.Wait(seconds(3), status)) << "ended with " << status << ReadFile(Path("receive.err"));
    EXPECT_EQ(Read(sim_), kSecond.Read());
    EXPECT_EQ(receiver.Stop(SIGTERM, seconds(5)), 0);
    EXPECT_NE(ReadFile(Path("receive.err")).find("standard output is gone"), std::string::npos)
        << ReadFile(Path("receive.err"));
}

// An interface without multicast (lo): the banner does not claim multicast
// discovery.
TEST_F(RelayLink, TheBannerSaysWhatDiscoveryIsUsed) {
    Child receiver;
    StartRelay(receiver, sim_, "receive.out", {"receive", "-d", domain_, "-i", "lo"});
    ASSERT_TRUE(Says("receive.out", "receive: domain", seconds(10))) << Log("receive.out");
    const std::string out = ReadFile(Path("receive.out"));
    EXPECT_EQ(out.find("multicast discovery"), std::string::npos) << out;
    EXPECT_NE(out.find("no multicast on lo"), std::string::npos) << out;
    EXPECT_EQ(receiver.Stop(SIGTERM, seconds(5)), 0);
}

// Another program cuts the record short on either machine (truncate): the
// relay on that side lives on and its status line says so.
TEST_F(RelayLink, ARecordCutShortIsSaidAndEndsNeitherSide) {
    Child source, sender, receiver;
    Set(kFirst);
    StartSource(source);
    ASSERT_TRUE(Says("source.out", "ready", seconds(5)));
    StartRelay(sender, car_, "send.out", {"send", "-d", domain_});
    StartRelay(receiver, sim_, "receive.out", {"receive", "-d", domain_});
    ASSERT_TRUE(RecordHolds(sim_, kFirst, seconds(15))) << Read(sim_) << Log("send.out") << Log("receive.out");

    const std::string said = "the shared record was cut short by another program";
    ASSERT_EQ(sim_.Sh("truncate -s 0 /dev/shm/ucwinroadwithcan"), 0);
    EXPECT_TRUE(Says("receive.out", said, seconds(10))) << Log("receive.out");
    ASSERT_EQ(car_.Sh("truncate -s 0 /dev/shm/ucwinroadwithcan"), 0);
    EXPECT_TRUE(Says("send.out", said, seconds(10))) << Log("send.out");

    int status = 0;
    EXPECT_FALSE(receiver.Wait(milliseconds(0), status)) << "the receiver ended with " << status;
    EXPECT_FALSE(sender.Wait(milliseconds(0), status)) << "the sender ended with " << status;
    EXPECT_EQ(receiver.Stop(SIGTERM, seconds(5)), 0);
    EXPECT_EQ(sender.Stop(SIGTERM, seconds(5)), 0);
}

}  // namespace
