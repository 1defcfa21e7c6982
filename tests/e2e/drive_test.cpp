// Frames on the bus to the inputs of a simulated car, as three real
// processes that meet only in the shared record: the shipped Velmar
// under Xvfb ("Connect CAN" clicked with the mouse), can-frame-player
// putting frames on Qt's virtual CAN bus, and sim-host driving car A with
// the Sarnobel plug-in. The car's inputs, step by step, must be exactly
// the record that a fourth process (shm_peer) reads, and the car must turn
// the way the steering says: left (heading up, counter-clockwise) for a
// positive SteeringAngle, right for a negative one, not at all for 0.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "app/resource.h"
#include "support/child_process.h"
#include "support/desktop/desktop_session.h"
#include "support/desktop/dialog_centres.h"
#include "support/free_port.h"
#include "support/run_process.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;

// The three fields as shm_peer prints them, "%.9g" of each float, as
// sim-host prints the car's inputs: equal text is an equal float.
struct Record {
    std::string steering, gas, brake;
    bool operator==(const Record&) const = default;
};

// shm_peer read: "0 S G B" while the record exists, else a status alone.
bool PeerRead(Record& out) {
    std::istringstream in(RunProcess({SHM_PEER_PATH, "read"}).output);
    int status = -1;
    return in >> status && status == 0 && in >> out.steering >> out.gas >> out.brake;
}

// One row of sim-host's --csv output:
// step,time,car,throttle,brake,steering,fourth,fed,x,y,heading,speed
struct Row {
    std::string line;
    std::string car, throttle, brake, steering, fourth;
    bool fed = false;
    double heading = 0, speed = 0;
    Record Inputs() const { return {steering, throttle, brake}; }
};

// The complete rows written so far (a line still being written is left out).
std::vector<Row> ReadRows(const std::string& path) {
    const std::string text = ReadFile(path);
    std::vector<Row> rows;
    std::size_t begin = text.find('\n');  // after the header
    while (begin != std::string::npos && begin + 1 < text.size()) {
        const std::size_t end = text.find('\n', begin + 1);
        if (end == std::string::npos) break;
        std::istringstream line(text.substr(begin + 1, end - begin - 1));
        std::vector<std::string> f;
        for (std::string field; std::getline(line, field, ',');) f.push_back(field);
        if (f.size() == 12) {
            rows.push_back({line.str(), f[2], f[3], f[4], f[5], f[6], f[7] == "1", std::atof(f[10].c_str()),
                            std::atof(f[11].c_str())});
        }
        begin = end;
    }
    return rows;
}

// One property over many rows; a broken drive reports how many rows broke
// it and the first of them, not one failure per step.
class RowCheck {
public:
    RowCheck(std::string what, const std::vector<Row>& rows) : what_(std::move(what)), rows_(rows) {}
    RowCheck(const RowCheck&) = delete;
    RowCheck& operator=(const RowCheck&) = delete;
    void Expect(bool holds, std::size_t row) {
        if (!holds && failed_++ == 0) first_ = row;
    }
    ~RowCheck() {
        if (failed_ == 0) return;
        ADD_FAILURE() << what_ << ": not so in " << failed_ << " rows, the first is row " << first_ << ":\n  "
                      << (first_ > 0 ? rows_[first_ - 1].line + "\n  " : "") << rows_[first_].line;
    }

private:
    std::string what_;
    const std::vector<Row>& rows_;
    std::size_t failed_ = 0, first_ = 0;
};

std::string Show(const Record& r) { return "steering " + r.steering + ", gas " + r.gas + ", brake " + r.brake; }

// A stretch of the drive on one set of frames. The 0x120 frame comes last
// in each log, so once the record shows its steering, the whole log has
// been published.
struct Stage {
    const char* name;
    const char* log;       // candump lines
    const char* steering;  // SteeringAngle once the log is in
    int turn;              // +1 left, -1 right, 0 straight on
};

// throttle 0x279 byte 0 x 0.392, brake 0x28C byte 1 x 0.1, steering 0x120
// bytes 0-1 signed, low byte first, in tenths.
const Stage kStages[] = {
    {"slight left", "(0.000000) can0 279#05\n(0.010000) can0 28C#000A\n(0.020000) can0 120#2C01000000000000\n",
     "0.0384615399", +1},  // throttle 1.96, brake 1, steering 30
    {"straight on", "(0.000000) can0 279#06\n(0.010000) can0 28C#0000\n(0.020000) can0 120#0000000000000000\n",
     "0", 0},  // throttle 2.352, no brake, steering 0
    {"left", "(0.000000) can0 120#3C0F000000000000\n", "0.5", +1},  // steering 390
    {"right", "(0.000000) can0 28C#0005\n(0.010000) can0 120#C4F0000000000000\n", "-0.5", -1},  // brake 0.5, steering -390
};

// Rows fed from one stage's record before the next frames are played.
constexpr std::size_t kRowsPerStage = 20;

class VelmarToHost : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TestDir();
        ASSERT_NE(dir_, "/tmp") << "no directory of its own";  // TestDir's fallback is not ours to remove
    }
    void TearDown() override {
        if (!HasFailure() && dir_ != "/tmp") {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    // Plays a log onto the bus with can-frame-player; its exit status.
    int Play(const std::string& name, const std::string& log) {
        const std::string path = dir_ + "/" + name + ".log";
        std::ofstream(path) << log;
        Child player;
        if (!player.Start({CAN_FRAME_PLAYER_PATH, "play", path, "--device", device_}, path + ".out", path + ".err"))
            return -1;
        int status = -1;
        if (!player.Wait(10s, status)) return -2;  // killed by ~Child
        return status;
    }

    // Xvfb, and on it the shipped Velmar on a virtual bus of the test's own
    // port, "Connect CAN" clicked and the shared record there.
    void StartConnected(DesktopSession& desktop, Child& velmar, std::string& window, int& width, int& height) {
        ASSERT_TRUE(desktop.Start({XVFB_PATH, XDOTOOL_PATH, ""}, dir_));
        const int port = FreeTcpPort();
        ASSERT_NE(port, 0);
        device_ = "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0";
        setenv("VELMAR_CAN_DEVICE", device_.c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);  // private (0700), and gone with the test's files
        // In the sanitizer build: what libdbus and fontconfig keep at exit is not ours.
        setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 1);
        ASSERT_TRUE(velmar.Start({VELMAR_PATH}, dir_ + "/velmar.out", dir_ + "/velmar.err"));
        window = desktop.FindWindow("Velmar", 15s);
        ASSERT_FALSE(window.empty()) << Diagnostics();
        ASSERT_TRUE(desktop.WindowSize(window, width, height));
        const auto [connectX, connectY] = ControlCentre(IDC_CONNECT_CAN, width, height);
        desktop.Click(window, connectX, connectY);
        Record record;
        ASSERT_TRUE(WaitFor([&] { return PeerRead(record); }, 10s))
            << "no shared record after Connect CAN" << Diagnostics();
    }

    std::string Diagnostics() const {
        return "\n--- xvfb.err\n" + ReadFile(dir_ + "/xvfb.err") + "--- velmar.err\n" + ReadFile(dir_ + "/velmar.err") +
               "--- host.out\n" + ReadFile(dir_ + "/host.out") + "--- host.err\n" + ReadFile(dir_ + "/host.err") +
               "--- files in " + dir_;
    }

    std::string dir_;
    std::string device_;
};

// Per-step change of heading, in (-pi, pi].
double Turned(double from, double to) { return std::remainder(to - from, 2 * std::numbers::pi); }

TEST_F(VelmarToHost, CarDrivesOnThePublishedRecordAndTurnsWithTheSteering) {
    // Velmar, connected: the record exists before the host switches control on.
    DesktopSession desktop;
    Child velmar;
    std::string window;
    int width = 0, height = 0;
    ASSERT_NO_FATAL_FAILURE(StartConnected(desktop, velmar, window, width, height));
    Record record;

    // The first stage's frames are in before the host starts.
    std::vector<Record> published;
    std::vector<std::size_t> playedAt;  // rows in the CSV when each stage's frames went out
    ASSERT_EQ(Play("stage0", kStages[0].log), 0);
    ASSERT_TRUE(WaitFor([&] { return PeerRead(record) && record.steering == kStages[0].steering; }, 10s))
        << Show(record) << Diagnostics();
    published.push_back(record);
    playedAt.push_back(0);

    const std::string csv = dir_ + "/steps.csv";
    Child host;
    ASSERT_TRUE(host.Start({SIM_HOST_PATH, "--csv", csv, "--trace", dir_ + "/trace.txt", "-D", "SARNOBEL=" SARNOBEL_PATH,
                            "-D", "DONE=" + dir_ + "/done", "-D", "GAS=" + record.gas, "-D", "BRAKE=" + record.brake,
                            "-D", "STEER=" + record.steering, SCENARIO_PATH},
                           dir_ + "/host.out", dir_ + "/host.err"));
    int status = -1;
    bool fed = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            fed = ReadFile(dir_ + "/host.out").find("fed from the record\n") != std::string::npos;
            return fed || host.Wait(0ms, status);
        },
        15s))
        << Diagnostics();
    ASSERT_TRUE(fed) << "sim-host ended with " << status << Diagnostics();

    // Enough rows fed from the current record, counted from row `from` on.
    const auto fedRows = [&](std::size_t from, const Record& r) {
        return [&, from, r] {
            const std::vector<Row> rows = ReadRows(csv);
            std::size_t n = 0;
            for (std::size_t i = from; i < rows.size(); ++i) n += rows[i].fed && rows[i].Inputs() == r;
            return n >= kRowsPerStage;
        };
    };
    ASSERT_TRUE(WaitFor(fedRows(0, published[0]), 10s)) << Diagnostics();
    for (std::size_t s = 1; s < std::size(kStages); ++s) {
        playedAt.push_back(ReadRows(csv).size());
        ASSERT_EQ(Play("stage" + std::to_string(s), kStages[s].log), 0) << kStages[s].name;
        ASSERT_TRUE(WaitFor([&] { return PeerRead(record) && record.steering == kStages[s].steering; }, 10s))
            << kStages[s].name << ": " << Show(record) << Diagnostics();
        published.push_back(record);
        ASSERT_TRUE(WaitFor(fedRows(playedAt[s], record), 10s)) << kStages[s].name << Diagnostics();
    }
    std::ofstream(dir_ + "/done") << "";
    ASSERT_TRUE(host.Wait(15s, status)) << "sim-host did not end" << Diagnostics();
    ASSERT_EQ(status, 0) << Diagnostics();

    const std::vector<Row> rows = ReadRows(csv);
    const Record hostOwn{"0.375", "0.125", "0.25"};
    std::size_t i = 0;
    {
        // Until control is on, the car drives on the host's own values.
        RowCheck own("host's own inputs before control", rows);
        for (; i < rows.size() && !rows[i].fed; ++i) own.Expect(rows[i].Inputs() == hostOwn, i);
        ASSERT_GT(i, 0u) << "the car was fed from its first step on";
    }
    for (std::size_t s = 0; s < std::size(kStages); ++s) {
        SCOPED_TRACE(kStages[s].name);
        const Record& now = published[s];
        // While a log is being published the record changes one field at a
        // time: each field is the one before or the new one, never anything
        // else. From the first step on the whole new record until the next
        // frames go out, every step drives on exactly that record.
        const Record before = s == 0 ? now : published[s - 1];
        RowCheck mixed("a field neither the one before nor the new one", rows);
        for (; i < rows.size() && rows[i].fed && rows[i].Inputs() != now; ++i) {
            mixed.Expect(rows[i].steering == before.steering || rows[i].steering == now.steering, i);
            mixed.Expect(rows[i].throttle == before.gas || rows[i].throttle == now.gas, i);
            mixed.Expect(rows[i].brake == before.brake || rows[i].brake == now.brake, i);
        }
        const std::size_t end = s + 1 < std::size(kStages) ? playedAt[s + 1] : rows.size();
        ASSERT_LT(i, end) << "no step drove on " << Show(now);
        ASSERT_GT(i, 0u);
        RowCheck record("inputs equal to the record (" + Show(now) + "), fourth input 7", rows);
        RowCheck moving("the car moves", rows);
        RowCheck turning(kStages[s].turn > 0   ? "heading grows (left turn)"
                         : kStages[s].turn < 0 ? "heading falls (right turn)"
                                               : "heading stays put",
                         rows);
        std::size_t stretch = 0;
        for (; i < end && rows[i].fed; ++i, ++stretch) {
            record.Expect(rows[i].Inputs() == now && rows[i].fourth == "7" && rows[i].car == "A", i);
            moving.Expect(rows[i].speed > 0, i);
            // Row i's heading is the pose after a step on row i's inputs.
            const double turned = Turned(rows[i - 1].heading, rows[i].heading);
            turning.Expect(kStages[s].turn == 0 ? turned == 0 : turned * kStages[s].turn > 0, i);
        }
        EXPECT_GE(stretch, kRowsPerStage);
    }
    // Control off: the host's own values again, to the end.
    ASSERT_LT(i, rows.size()) << "no step after control was switched off";
    {
        RowCheck own("host's own inputs after control", rows);
        for (; i < rows.size(); ++i) own.Expect(!rows[i].fed && rows[i].Inputs() == hostOwn, i);
    }

    const auto [closeX, closeY] = ControlCentre(IDC_CLOSE, width, height);
    desktop.Click(window, closeX, closeY);
    ASSERT_TRUE(velmar.Wait(10s, status)) << "Velmar did not end after Close";
    EXPECT_EQ(status, 0) << Diagnostics();
}

// Velmar started with a vehicle profile (VELMAR_VEHICLE_PROFILE) decodes
// the van's frames, not the built-in table's, and publishes each input as
// its signal over the profile's full scale: steering -270 deg over 540,
// throttle 102 % over 100 (capped at 1), brake 45 bar over 60.
TEST_F(VelmarToHost, AProfileDrivesTheRecordWithItsFullScales) {
    setenv("VELMAR_VEHICLE_PROFILE", VAN_PROFILE, 1);
    DesktopSession desktop;
    Child velmar;
    std::string window;
    int width = 0, height = 0;
    ASSERT_NO_FATAL_FAILURE(StartConnected(desktop, velmar, window, width, height));
    Record record;

    // 0x120 is the built-in steering frame: with the profile it means
    // nothing. 0x125 SteerAngle (big endian, 0.1 deg), 0x321 AccelPos (0.4
    // %), 0x18FF1000 Pressure (12 bits, 0.05 bar).
    ASSERT_EQ(Play("van", "(0.000000) can0 120#2C01000000000000\n"
                          "(0.010000) can0 125#F574000000000000\n"
                          "(0.020000) can0 321#FF000000\n"
                          "(0.030000) can0 18FF1000#8403000000000000\n"),
              0);
    const Record expected{"-0.5", "1", "0.75"};
    EXPECT_TRUE(WaitFor([&] { return PeerRead(record) && record == expected; }, 10s))
        << Show(record) << Diagnostics();

    const auto [closeX, closeY] = ControlCentre(IDC_CLOSE, width, height);
    desktop.Click(window, closeX, closeY);
    int status = -1;
    ASSERT_TRUE(velmar.Wait(10s, status)) << "Velmar did not end after Close";
    EXPECT_EQ(status, 0) << Diagnostics();
}

}  // namespace
