// One recorder tick against real files: what it appends, where, and what a
// file it cannot write does to this tick and the next.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "decoder/vehicle_signals.h"
#include "record_file.h"
#include "recorder/recorder.h"

namespace fs = std::filesystem;

namespace {

constexpr float kValues[12] = {-780.0f, 800.0f, 98.0f, 15.0f, -21.593f, -21.593f,
                               -0.13f,  0.0f,   0.1f,  0.0f,  -1e-7f,   2.5e6f};
constexpr const char kValueText[] = " -780 800 98 15 -21.593 -21.593 -0.13 0 0.1 0 -1e-007 2.5e+006\r\n";

void SetSignals(const float (&values)[12]) {
    for (std::size_t i = 0; i < 12; ++i) (Signals().*kSignalFields[i].member).store(values[i]);
}

// Splits the file into its CR LF lines and checks each is a time of day
// followed by the expected values.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end + 2 - start));
    EXPECT_EQ(start, bytes.size()) << "bytes after the last CR LF";
    return lines;
}

void ExpectRecordLine(const std::string& line, const char* valueText) {
    static const std::regex time(R"(^(\d{1,2}):(\d{1,2}):(\d{1,2}):(\d{1,3}) )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, time)) << line;
    EXPECT_LT(std::stoi(m[1]), 24);
    EXPECT_LT(std::stoi(m[2]), 60);
    EXPECT_LT(std::stoi(m[3]), 61);
    EXPECT_LT(std::stoi(m[4]), 1000);
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(m[i] == "0" || m[i].str()[0] != '0') << "padded: " << line;
    EXPECT_EQ(line.substr(static_cast<std::size_t>(m.length(0)) - 1), valueText);
}

using RecordTickTest = RecordDirTest;

TEST_F(RecordTickTest, EachTickAppendsOneLineWithTheCurrentValues) {
    const fs::path file = Path("record.txt");
    ASSERT_TRUE(RecordTick(file.string().c_str()));  // created by the first tick
    SetSignals(kValues);
    ASSERT_TRUE(RecordTick(file.string().c_str()));
    ASSERT_TRUE(RecordTick(file.string().c_str()));  // values that did not change are written again

    const std::vector<std::string> lines = Lines(Bytes(file));
    ASSERT_EQ(lines.size(), 3u);
    ExpectRecordLine(lines[0], " 0 0 0 0 0 0 0 0 0 0 0 0\r\n");
    ExpectRecordLine(lines[1], kValueText);
    ExpectRecordLine(lines[2], kValueText);
}

TEST_F(RecordTickTest, KeepsWhatTheFileHeldAndAppendsAfterIt) {
    const fs::path file = Path("record.txt");
    // An earlier run's lines, and a last line that run never finished.
    const std::string earlier = "8:0:0:0 1 2 3 4 5 6 7 8 9 10 11 12\r\n8:0:0:100 1 2";
    Put(file, earlier);
    SetSignals(kValues);
    ASSERT_TRUE(RecordTick(file.string().c_str()));
    ASSERT_TRUE(RecordTick(file.string().c_str()));

    const std::string bytes = Bytes(file);
    ASSERT_EQ(bytes.compare(0, earlier.size(), earlier), 0);
    const std::vector<std::string> lines = Lines(bytes.substr(earlier.size()));
    ASSERT_EQ(lines.size(), 2u);
    ExpectRecordLine(lines[0], kValueText);
    ExpectRecordLine(lines[1], kValueText);
}

TEST_F(RecordTickTest, DefaultFileIsRecordTxtInTheWorkingDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const bool written = RecordTick();
    fs::current_path(before);
    ASSERT_TRUE(written);
    EXPECT_EQ(Lines(Bytes(Path("record.txt"))).size(), 1u);
}

// Places where "record.txt" cannot be opened for appending, even by a
// process that may write anything (CI runs as root): the tick writes nothing
// and reports it, and once the obstacle is gone the next tick records again.
struct Obstacle {
    const char* name;
    const char* file;                                     // relative to the test's directory
    std::function<void(const fs::path& dir)> place;       // makes the path unwritable
    std::function<void(const fs::path& dir)> clear;       // makes it writable again
};

void PrintTo(const Obstacle& o, std::ostream* os) { *os << o.name; }

class UnwritableRecord : public RecordDirTest, public ::testing::WithParamInterface<Obstacle> {};

TEST_P(UnwritableRecord, TickWritesNothingAndALaterTickResumes) {
    const Obstacle& o = GetParam();
    const fs::path file = dir_ / o.file;
    o.place(dir_);
    SetSignals(kValues);

    EXPECT_FALSE(RecordTick(file.string().c_str()));
    EXPECT_FALSE(RecordTick(file.string().c_str()));
    EXPECT_FALSE(fs::is_regular_file(file));

    o.clear(dir_);
    ASSERT_TRUE(RecordTick(file.string().c_str()));
    const std::vector<std::string> lines = Lines(Bytes(file));
    ASSERT_EQ(lines.size(), 1u);
    ExpectRecordLine(lines[0], kValueText);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, UnwritableRecord,
    ::testing::Values(
        Obstacle{"DirectoryInItsPlace", "record.txt",
                 [](const fs::path& d) { fs::create_directory(d / "record.txt"); },
                 [](const fs::path& d) { fs::remove(d / "record.txt"); }},
        Obstacle{"ParentIsAFile", "run/record.txt",
                 [](const fs::path& d) { std::ofstream(d / "run") << "not a directory"; },
                 [](const fs::path& d) {
                     fs::remove(d / "run");
                     fs::create_directory(d / "run");
                 }},
        Obstacle{"ParentMissing", "gone/record.txt", [](const fs::path&) {},
                 [](const fs::path& d) { fs::create_directory(d / "gone"); }}),
    [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

}  // namespace
