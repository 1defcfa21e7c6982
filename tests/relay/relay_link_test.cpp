// velmar-relay between two machines made of namespaces (two_machines.h):
// the bridge's stand-in on the car's machine, sim-host with Sarnobel on the
// simulator's, the relay between; faults on the link and the processes.
#include <gtest/gtest.h>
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
        // Under ThreadSanitizer: Cyclone's own (uninstrumented) frames are
        // not reported; harmless in any other build.
        const char* tsan = std::getenv("TSAN_OPTIONS");
        const std::string options = std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "") +
                                    " suppressions=" TSAN_SUPPRESSIONS;
        ASSERT_TRUE(c.Start(m.Inside(args), Path(out), Path(out + ".err"), {options}));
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
    EXPECT_TRUE(Says("receive1.out", "the sender started again", seconds(2))) << Log("receive1.out");

    // A receiver killed while Sarnobel holds the record: the record stays,
    // and the next receiver writes into that same memory (the car drives
    // with what it writes).
    receiver.Stop(SIGKILL, milliseconds(0));
    EXPECT_EQ(Read(sim_), kSecond.Read());
    Set(kThird);
    Child receiver2;
    StartRelay(receiver2, sim_, "receive2.out", {"receive", "-d", domain_});
    EXPECT_TRUE(RecordHolds(sim_, kThird, seconds(15))) << Read(sim_) << Log("receive2.out");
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
