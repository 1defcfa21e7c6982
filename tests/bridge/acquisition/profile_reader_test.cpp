// The reader with a vehicle profile against the in-memory bus: the
// profile's signals into the fields and texts, the record published after
// every frame by the profile's full scales, FD frames decoded with all
// their bytes, and the built-in table left out. The record is a plain
// TShareMsg in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/bridge_state.h"
#include "acquisition/can_reader.h"
#include "acquisition/latest_texts.h"
#include "acquisition/profile_decoder.h"
#include "can/can_frame.h"
#include "decoder/decode_frame.h"
#include "support/can/memory_bus.h"
#include "support/test_dir.h"
#include "support/vehicle/test_van.h"
#include "support/wait_for.h"
#include "vehicle/profile.h"

namespace {

using namespace std::chrono_literals;

CanFrame Frame(std::uint32_t id, std::vector<std::uint8_t> bytes, std::uint32_t flags = canMSG_STD) {
    CanFrame f;
    f.id = id;
    f.flags = flags;
    f.dlc = static_cast<std::uint32_t>(bytes.size());
    if (!bytes.empty()) std::memcpy(f.data, bytes.data(), bytes.size());
    return f;
}

// Little-endian 16 bits at `at`.
void Put16(std::vector<std::uint8_t>& d, std::size_t at, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    d[at] = static_cast<std::uint8_t>(u & 0xFF);
    d[at + 1] = static_cast<std::uint8_t>(u >> 8);
}

// The texts each field got last, and the record as it stood after each frame.
class Texts final : public ControlTexts {
public:
    explicit Texts(const TShareMsg& record) : record_(record) {}
    void SetTexts(const ControlText* texts, std::size_t count) override {
        std::lock_guard lock(m_);
        for (std::size_t i = 0; i < count; ++i) last_[texts[i].id] = texts[i].text;
    }
    std::map<int, std::string> Last() const {
        std::lock_guard lock(m_);
        return last_;
    }

private:
    const TShareMsg& record_;
    mutable std::mutex m_;
    std::map<int, std::string> last_;
};

class NoPause final : public ReaderPacing {
public:
    void Pause(std::stop_token, int) override {}
};

class ProfileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& field : kSignalFields) (Signals().*field.member).store(0.0f);
        dir_ = TestDir("profile-reader");
        std::string error;
        ASSERT_TRUE(profile.Load(test_van::Write(dir_), error)) << error;
        SelectCanBackend(&bus);
        Bridge().channelHandle.store(canOpenChannel(0, canOPEN_EXCLUSIVE));
        Bridge().view.store(&record);
    }
    void TearDown() override {
        reader = {};
        Bridge().view.store(nullptr);
        Bridge().channelHandle.store(-1);
        SelectCanBackend(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Reads through the bus as Velmar's dialog does (with a source and
    // counts) until every queued frame was published. The reader counts a
    // frame as read before it decodes and publishes it, and a stop between
    // the two leaves it unpublished: what the checks look at is the
    // publication, so that is what is waited for.
    void Run(const std::vector<CanFrame>& frames) {
        stats.frames.store(0);
        stats.published.store(0);
        for (const CanFrame& f : frames) bus.QueueFrame(f);
        reader = std::jthread(
            [&](std::stop_token stop) { CanReaderThread(stop, texts, pacing, &bus, &stats, &profile); });
        ASSERT_TRUE(bus.WaitUntilDrained(5000));
        const bool published = WaitFor([&] { return stats.published.load() >= frames.size(); }, 10s, 1ms);
        reader = {};  // joined: the record is as the last publication left it
        ASSERT_TRUE(published) << stats.published.load() << " of " << frames.size() << " published";
        ASSERT_EQ(stats.frames.load(), frames.size());
        ASSERT_EQ(stats.published.load(), frames.size());
    }

    std::string dir_;
    vehicle::VehicleProfile profile;
    MemoryCanBus bus;
    TShareMsg record{};
    Texts texts{record};
    NoPause pacing;
    ReaderStats stats;
    std::jthread reader;
};

float Steering(const TShareMsg& r) { return share_msg::LoadField(r.SteeringAngle); }
float Gas(const TShareMsg& r) { return share_msg::LoadField(r.GasPedal); }
float Brake(const TShareMsg& r) { return share_msg::LoadField(r.BreakPedal); }

// Each row: one frame, and the record after it. Steering is value / -540,
// not limited; a pedal value / full scale, at most 1, not limited below.
TEST_F(ProfileReaderTest, TheRecordFollowsTheProfilesFullScalesAfterEveryFrame) {
    struct Row {
        const char* what;
        std::int16_t angle, pressure;  // raw counts
        std::uint8_t accel;
        float steering, gas, brake;
    };
    const Row rows[] = {
        {"270 deg, 30 %, 30 bar", 2700, 3000, 60, -0.5f, 0.3f, 0.5f},
        {"-1080 deg: twice the full scale, not limited", -10800, 3000, 60, 2.0f, 0.3f, 0.5f},
        {"pedals above full scale: capped at 1", 0, 9000, 250, 0.0f, 1.0f, 1.0f},
        {"exactly full scale", 0, 6000, 200, 0.0f, 1.0f, 1.0f},
        {"a negative pressure: nothing limits below", 0, -1200, 0, 0.0f, 0.0f, -0.2f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::uint8_t> steer(8, 0), brakes(8, 0), pedals(8, 0);
        Put16(steer, 0, row.angle);
        Put16(brakes, 0, row.pressure);
        pedals[0] = row.accel;
        Run({Frame(0x123, steer), Frame(0x300, brakes), Frame(0x200, pedals)});
        EXPECT_FLOAT_EQ(Steering(record), row.steering);
        EXPECT_FLOAT_EQ(Gas(record), row.gas);
        EXPECT_FLOAT_EQ(Brake(record), row.brake);
    }
    // Double precision, rounded once: 0.1 deg counts over -540.
    std::vector<std::uint8_t> steer(8, 0);
    Put16(steer, 0, 1);
    Run({Frame(0x123, steer)});
    EXPECT_EQ(Steering(record), static_cast<float>(1 * 0.1 / -540.0));
}

TEST_F(ProfileReaderTest, EveryFrameIsPublishedAndTheBuiltInTableIsLeftOut) {
    std::vector<std::uint8_t> steer(8, 0);
    Put16(steer, 0, 2700);
    // The built-in table's brake frame (0x28C) and an unknown one: neither
    // changes a value, both are counted, and the record is written after
    // each of them too.
    Run({Frame(0x123, steer), Frame(0x28C, {0, 150, 0, 0, 0, 0, 0, 0}), Frame(0x7FF, {1})});
    EXPECT_EQ(stats.published.load(), 3u);
    EXPECT_EQ(stats.notDecoded.load(), 2u);
    EXPECT_EQ(Signals().brake.load(), 0.0f);
    EXPECT_FLOAT_EQ(Signals().steering.load(), 270.0f);
    EXPECT_FLOAT_EQ(Steering(record), -0.5f);
}

TEST_F(ProfileReaderTest, SignalsGoIntoTheFieldsInOrderAndAnFdFrameWithAllItsBytes) {
    std::vector<std::uint8_t> steer(8, 0), brakes(8, 0), pedals(8, 0), body(64, 0);
    Put16(steer, 0, -900);
    Put16(steer, 2, 25);
    Put16(brakes, 0, 1234);
    Put16(brakes, 2, -405);
    pedals[0] = 41;
    pedals[1] = 1;
    body[40] = 0x39;  // 12345 * 0.1 km, at bytes 40..43: past what a canReadWait entry holds
    body[41] = 0x30;
    Run({Frame(0x123, steer), Frame(0x300, brakes), Frame(0x200, pedals),
         Frame(0x400, body, canMSG_STD | canFDMSG_FDF | canFDMSG_BRS)});
    EXPECT_EQ(stats.fdNotDecoded.load(), 0u);
    const VehicleSignals& s = Signals();
    EXPECT_FLOAT_EQ(s.steering.load(), -90.0f);
    EXPECT_FLOAT_EQ(s.palstance.load(), 25.0f);
    EXPECT_FLOAT_EQ(s.throttle.load(), 20.5f);
    EXPECT_FLOAT_EQ(s.brake.load(), 12.34f);
    EXPECT_FLOAT_EQ(s.signal268a.load(), -40.5f) << "record 1: Brakes.Temp";
    EXPECT_FLOAT_EQ(s.signal268b.load(), 1.0f) << "record 2: Pedals.BrakeSwitch";
    EXPECT_FLOAT_EQ(s.signal3B6.load(), 1234.5f) << "record 3: Body.Odo";
    EXPECT_EQ(s.signal260.load(), 0.0f) << "no fourth record signal";
    const std::map<int, std::string> expected = {
        {IDC_STEERING, "-90"}, {IDC_PALSTANCE, "25"},      {IDC_THROTTLE, "20.5"},   {IDC_BRAKE, "12.34"},
        {IDC_SIGNAL268A, "-40.5"}, {IDC_SIGNAL268B, "1"}, {IDC_SIGNAL3B6, "1234.5"},
    };
    EXPECT_EQ(texts.Last(), expected);
}

// Signals whose values, or whose inputs after the full scale, lie beyond a
// 32-bit float's range, though finite as doubles: a float64 signal and
// integer ones with huge factors. Steering's full scale is small (0.5) so
// that a value a float holds can still overflow as an input.
constexpr char kHugeDbc[] = R"(VERSION ""
BU_: Gw
BO_ 256 Steer: 8 Gw
 SG_ Angle : 0|64@1- (1,0) [0|0] "deg" Gw
BO_ 257 Pedals: 8 Gw
 SG_ Accel : 0|16@1- (1e36,0) [0|0] "%" Gw
 SG_ Press : 16|16@1- (-1e300,0) [0|0] "bar" Gw
BO_ 258 Body: 8 Gw
 SG_ Temp : 0|64@1- (1,0) [0|0] "degC" Gw
SIG_VALTYPE_ 256 Angle : 2;
SIG_VALTYPE_ 258 Temp : 2;
)";
constexpr char kHugeProfile[] = R"(dbc = van.dbc
steering = Steer.Angle
steering-full-scale = 0.5
throttle = Pedals.Accel
throttle-full-scale = 100
brake = Pedals.Press
brake-full-scale = 60
record = Body.Temp
)";

CanFrame Float64Frame(std::uint32_t id, double v) {
    std::vector<std::uint8_t> d(8);
    std::memcpy(d.data(), &v, 8);  // little-endian, as the DBC's @1
    return Frame(id, d);
}
CanFrame PedalsFrame(std::int16_t accel, std::int16_t press) {
    std::vector<std::uint8_t> d(8, 0);
    Put16(d, 0, accel);
    Put16(d, 2, press);
    return Frame(257, d);
}

// Each row: from known values, one frame; a value not taken is neither
// published, nor stored for the window and the recorder, nor shown, and is
// counted; one taken is all of these.
TEST_F(ProfileReaderTest, AValueNoFloatHoldsAfterItsFullScaleIsNotTakenButCounted) {
    std::string error;
    ASSERT_TRUE(profile.Load(test_van::Write(dir_, kHugeProfile, "huge.profile", kHugeDbc), error)) << error;
    constexpr float kMax = std::numeric_limits<float>::max();
    struct Row {
        const char* what;
        CanFrame frame;
        std::uint32_t slot;
        bool taken;
        float value = 0;        // in Signals() when taken
        const char* text = "";  // shown when taken
        float steering = 0, gas = 0, brake = 0;  // the record after the frame when taken
    };
    const Row rows[] = {
        {"float64 1e300 as steering", Float64Frame(256, 1e300), vehicle::kSteering, false},
        {"float64 2e38: a float, but not over the full scale 0.5", Float64Frame(256, 2e38), vehicle::kSteering, false},
        {"float64 -1e300 as a record signal", Float64Frame(258, -1e300), vehicle::kFirstRecord, false},
        {"factor 1e36: 1000 counts, 1e39 %, though the input is capped at 1", PedalsFrame(1000, 0), vehicle::kThrottle,
         false},
        {"factor -1e300: 1 count, -1.7e298 after the full scale 60", PedalsFrame(0, 1), vehicle::kBrake, false},
        {"float64 -90 as steering", Float64Frame(256, -90), vehicle::kSteering, true, -90.0f, "-90", -180.0f, 0.0f,
         0.0f},
        {"factor 1e36: 3 counts, 3e36 %, capped at 1", PedalsFrame(3, 0), vehicle::kThrottle, true, 3e36f,
         "3e+036", 4.0f, 1.0f, 0.0f},
        {"the largest float as a record signal", Float64Frame(258, kMax), vehicle::kFirstRecord, true, kMax,
         "3.40282e+038", 4.0f, 0.0f, 0.0f},
    };
    // Steering 2 deg (input 4), no throttle, no brake, record 7. Each run
    // is a reader of its own, which starts from nothing: the row's frame
    // follows the known ones.
    const std::vector<CanFrame> known = {Float64Frame(256, 2), PedalsFrame(0, 0), Float64Frame(258, 7)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Run(known);
        const std::map<int, std::string> shown = texts.Last();
        const float stored = (Signals().*kSignalFields[row.slot].member).load();
        const TShareMsg before = record;
        std::vector<CanFrame> frames = known;
        frames.push_back(row.frame);
        Run(frames);
        const int field = kSlotControls[row.slot];
        EXPECT_EQ(stats.valuesNotFinite.load(), row.taken ? 0u : 1u);
        EXPECT_FLOAT_EQ((Signals().*kSignalFields[row.slot].member).load(), row.taken ? row.value : stored);
        EXPECT_EQ(texts.Last().at(field), row.taken ? std::string(row.text) : shown.at(field));
        EXPECT_FLOAT_EQ(Steering(record), row.taken ? row.steering : Steering(before));
        EXPECT_FLOAT_EQ(Gas(record), row.taken ? row.gas : Gas(before));
        EXPECT_FLOAT_EQ(Brake(record), row.taken ? row.brake : Brake(before));
        for (const float v : {Steering(record), Gas(record), Brake(record)}) EXPECT_TRUE(std::isfinite(v)) << v;
    }
}

// A record signal with a value table shows the label of its raw value
// beside the value; one without a label for it, and the driving inputs
// (whose tables there are, too), show the number only. What is stored for
// the record file stays the number.
TEST_F(ProfileReaderTest, ARecordSignalShowsTheLabelOfItsRawValueBesideIt) {
    const std::string dbc = std::string(test_van::kDbc) +
                            "VAL_ 512 BrakeSwitch 0 \"Released\" 1 \"Pressed\" ;\n"
                            "VAL_ 768 Temp -405 \"far too cold, really\" -1 \"a label far longer than a field holds\" ;\n"
                            "VAL_ 768 Pressure 1234 \"BRAKING\" ;\n";
    std::string error;
    ASSERT_TRUE(profile.Load(test_van::Write(dir_, test_van::kProfile, "van.profile", dbc), error)) << error;
    std::vector<std::uint8_t> brakes(8, 0), pedals(8, 0);
    Put16(brakes, 0, 1234);
    Put16(brakes, 2, -405);
    pedals[1] = 1;
    Run({Frame(0x300, brakes), Frame(0x200, pedals)});
    std::map<int, std::string> shown = texts.Last();
    EXPECT_EQ(shown[IDC_SIGNAL268B], "1 (Pressed)");
    EXPECT_EQ(shown[IDC_SIGNAL268A], "-40.5 (far too cold, really)");
    EXPECT_EQ(shown[IDC_BRAKE], "12.34");
    EXPECT_FLOAT_EQ(Signals().signal268b.load(), 1.0f);
    EXPECT_FLOAT_EQ(Signals().signal268a.load(), -40.5f);
    // A label too long for the field is cut, its end marked; a raw value
    // without a label shows the number alone.
    Put16(brakes, 2, -1);
    pedals[1] = 0;
    Run({Frame(0x300, brakes)});
    shown = texts.Last();
    EXPECT_EQ(shown[IDC_SIGNAL268A], "-0.1 (a label far longer tha..)");
    EXPECT_LT(shown[IDC_SIGNAL268A].size(), LatestTexts::kTextMax);
    Put16(brakes, 2, 7);
    Run({Frame(0x300, brakes), Frame(0x200, pedals)});
    shown = texts.Last();
    EXPECT_EQ(shown[IDC_SIGNAL268A], "0.7");
    EXPECT_EQ(shown[IDC_SIGNAL268B], "0 (Released)");
}

// A frame read through canReadWait (no source) holds 8 bytes: the FD
// signal past them is not taken, and the frame counts as not decoded.
TEST_F(ProfileReaderTest, WithoutASourceAnFdSignalPastEightBytesIsNotTaken) {
    std::vector<std::uint8_t> body(64, 0);
    body[40] = 1;
    bus.QueueFrame(Frame(0x400, body, canMSG_STD | canFDMSG_FDF));
    reader = std::jthread(
        [&](std::stop_token stop) { CanReaderThread(stop, texts, pacing, nullptr, &stats, &profile); });
    ASSERT_TRUE(bus.WaitUntilDrained(5000));
    EXPECT_TRUE(WaitFor([&] { return stats.published.load() >= 1; }, 10s, 1ms)) << "the frame was handled";
    reader = {};
    EXPECT_EQ(Signals().signal3B6.load(), 0.0f);
    EXPECT_EQ(stats.fdNotDecoded.load(), 1u);
}

}  // namespace
