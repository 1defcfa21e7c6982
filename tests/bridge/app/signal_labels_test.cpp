// The value fields' labels with a profile: in a window of fixed-size
// labels, names that start alike (as real DBC files name signals) must
// still be told apart, each label says its role, and its unit always shows.
#include "app/signal_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The UTF-8 bytes of U+2026: three bytes for one character, so it is found in a label by a byte
// search, while the room it takes has to come from TextWidth.
constexpr char kEllipsis[] = "\xE2\x80\xA6";

// Splits at each newline and keeps empty pieces: n newlines give n + 1 lines, and an empty label
// gives one empty line. The limit of two lines below therefore allows one newline at most.
std::vector<std::string> Lines(const std::string& label) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = label.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(label.substr(from, nl - from));
    // The rest after the last newline, pushed even when it is empty; a label without a newline
    // comes back whole here.
    lines.push_back(label.substr(from));
    return lines;
}

// The widths of the window's labels (dialog units): the four driving
// fields, then the record fields.
constexpr int kSteering = 46, kPalstance = 42, kThrottle = 46, kBrake = 42, kRecord = 42;

// The fields of one window. They go to MakeSignalLabels in a single call, because how far a name
// is shortened depends on the names beside it.
struct Case {
    const char* what;
    std::vector<LabelSource> fields;
};

// Checks rules that hold for every row instead of exact texts, so a new row needs only its fields.
// The exact texts are pinned by the next test.
TEST(SignalLabels, SayTheRoleShowTheUnitFitAndNeverReadAlike) {
    const Case cases[] = {
        {"steering angle and rate",
         {{"steering", "EPS", "STEER_ANGLE", "deg", kSteering}, {"palstance", "EPS", "STEER_RATE", "deg/s", kPalstance}}},
        {"the same two side by side as records",
         {{"", "EPS", "STEER_ANGLE", "deg", kRecord}, {"", "EPS", "STEER_RATE", "deg", kRecord}}},
        {"brake pressure and pressed",
         {{"brake", "ABS", "BRAKE_PRESSURE", "bar", kBrake}, {"", "ABS", "BRAKE_PRESSED", "", kRecord}}},
        {"pressure and pressed as records, one unit",
         {{"", "ABS", "BRAKE_PRESSURE", "", kRecord}, {"", "ABS", "BRAKE_PRESSED", "", kRecord}}},
        {"names that differ only in the middle",
         {{"", "W", "WHEEL_SPEED_FL_RAW_VALUE", "km/h", kRecord},
          {"", "W", "WHEEL_SPEED_FR_RAW_VALUE", "km/h", kRecord},
          {"", "W", "WHEEL_SPEED_RL_RAW_VALUE", "km/h", kRecord},
          {"", "W", "WHEEL_SPEED_RR_RAW_VALUE", "km/h", kRecord}}},
        {"a name that is another's start, and both end alike",
         {{"", "EPS", "STEER_TORQUE", "", kRecord}, {"", "EPS", "STEER_TORQUE_SENSOR_TORQUE", "", kRecord}}},
        {"a long unit",
         {{"throttle", "P", "ACCEL_PEDAL_POSITION", "percent of full travel", kThrottle},
          {"", "P", "ACCEL_PEDAL_POSITION_RAW", "counts of the sensor's converter", kRecord}}},
        {"units beyond ASCII",
         {{"steering", "S", "Lenkwinkel", "\xC2\xB0", kSteering},  // °
          {"throttle", "P", "Fahrpedal", "%", kThrottle},
          {"", "B", "Bremsscheibe", "\xC2\xB0" "C", kRecord},
          {"", "B", "Bremsdruck", "\xE5\x8D\x83\xE5\xB8\x95", kRecord}}},  // 千帕
        {"one name in two messages",
         {{"", "FrontWheels", "Speed", "km/h", kRecord}, {"", "Body", "Speed", "km/h", kRecord}}},
        {"short names are whole",
         {{"brake", "B", "P", "bar", kBrake}, {"", "B", "Temp", "", kRecord}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> labels = MakeSignalLabels(c.fields);
        // Ends the test on a wrong count, since the loop below uses one index for both the labels
        // and the fields.
        ASSERT_EQ(labels.size(), c.fields.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const LabelSource& f = c.fields[i];
            const std::string& label = labels[i];
            SCOPED_TRACE(label);
            const std::vector<std::string> lines = Lines(label);
            EXPECT_LE(lines.size(), 2u) << "two lines at most";
            // Each line is held to the field's width by itself, not the label as a whole.
            for (const std::string& line : lines) EXPECT_LE(TextWidth(line), f.width) << "fits: " << line;
            if (!f.role.empty()) {
                // rfind from position 0 can match only at the start, so this is a starts-with
                // test.
                EXPECT_EQ(label.rfind(f.role, 0), 0u) << "the role first";
            }
            // The unit, whole where it is short, else its start and end.
            const std::string unit = "[" + f.unit + "]";
            if (f.unit.empty()) {
                // No bracket at all where there is no unit. This works as a check because no role
                // or signal name in the table contains one.
                EXPECT_EQ(label.find('['), std::string::npos);
            } else if (f.unit.size() <= 5) {
                // size() counts bytes, not characters: "deg/s" has five and is looked for whole,
                // while 千帕 has six and takes the branch below with the long units.
                EXPECT_NE(label.find(unit), std::string::npos) << "the unit";
            } else {
                // One byte from each end is looked for: "percent of full travel" must show "[p"
                // and "l]", whatever was cut between them.
                EXPECT_NE(label.find("[" + f.unit.substr(0, 1)), std::string::npos) << "the unit's start";
                EXPECT_NE(label.find(f.unit.substr(f.unit.size() - 1) + "]"), std::string::npos) << "its end";
            }
            // A label without an ellipsis claims to be complete, so a name cut without a mark
            // fails here.
            if (label.find(kEllipsis) == std::string::npos) {
                EXPECT_NE(label.find(f.signal), std::string::npos) << "the whole name";
            }
            // Looking back at the earlier labels covers each pair once. The fields of a case are
            // all different signals, by name or by message, so no two labels may match.
            for (std::size_t j = 0; j < i; ++j) EXPECT_NE(label, labels[j]) << "reads like " << c.fields[j].signal;
        }
    }
}

// What the labels read, where the reading is the point.
TEST(SignalLabels, ShortenInTheMiddleAndKeepMoreOfTheEndWhereThatTellsThemApart) {
    struct Expect {
        const char* what;
        std::vector<LabelSource> fields;
        std::vector<std::string> labels;
    };
    // BRAKE_PRESSURE_1_FRONT and its twin with a 2 would both be "BRA…RONT" after an even cut, so
    // the start is given up for "…1_FRONT". The two WHEEL_SPEED names agree at both ends, and only
    // a piece from the middle, "…D_FL_R…", separates them.
    const Expect cases[] = {
        {"start and end about evenly",
         {{"steering", "EPS", "STEER_ANGLE", "deg", kSteering}},
         {std::string("steering [deg]\nSTE") + kEllipsis + "NGLE"}},
        {"a name that fits is whole, with its unit beside it",
         {{"", "B", "Temp", "degC", kRecord}},
         {"Temp [degC]"}},
        {"a record's unit on a line of its own when both do not fit",
         {{"", "BMS", "PackVoltage", "V", kRecord}},
         {"PackVoltage\n[V]"}},
        {"an even cut where it tells them apart",
         {{"", "ABS", "BRAKE_PRESSURE", "", kRecord}, {"", "ABS", "BRAKE_PRESSED", "", kRecord}},
         {std::string("BRA") + kEllipsis + "SURE", std::string("BRA") + kEllipsis + "SSED"}},
        {"more of the end where it reads alike",
         {{"", "ABS", "BRAKE_PRESSURE_1_FRONT", "", kRecord}, {"", "ABS", "BRAKE_PRESSURE_2_FRONT", "", kRecord}},
         {std::string(kEllipsis) + "1_FRONT", std::string(kEllipsis) + "2_FRONT"}},
        {"the message where one name is in two",
         {{"", "FrontWheels", "Speed", "", 120}, {"", "Body", "Speed", "", 120}},
         {"FrontWheels.Speed", "Body.Speed"}},
        {"a piece around the difference where start and end are alike",
         {{"", "W", "WHEEL_SPEED_FL_RAW_VALUE", "", kRecord}, {"", "W", "WHEEL_SPEED_FR_RAW_VALUE", "", kRecord}},
         {std::string(kEllipsis) + "D_FL_R" + kEllipsis, std::string(kEllipsis) + "D_FR_R" + kEllipsis}},
        {"one signal in two fields may read alike",
         {{"", "B", "BRAKE_PRESSURE_FRONT", "", kRecord}, {"", "B", "BRAKE_PRESSURE_FRONT", "", kRecord}},
         {std::string("BRA") + kEllipsis + "RONT", std::string("BRA") + kEllipsis + "RONT"}},
        {"no signal: no label", {{"steering", "", "", "", kSteering}}, {""}},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole vectors are compared, so count and order must match too. A field without a signal
        // still gets its entry, an empty string, even when it has a role.
        EXPECT_EQ(MakeSignalLabels(c.fields), c.labels);
    }
}

}  // namespace
