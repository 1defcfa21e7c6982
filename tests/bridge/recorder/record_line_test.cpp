// The record line is a stored format other tools read: these rows pin its
// bytes, the same on every platform.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "recorder/recorder.h"

namespace {

struct LineCase {
    const char* name;
    LocalTimeOfDay time;
    float values[12];
    const char* line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class RecordLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RecordLine, IsComposedExactly) {
    const LineCase& c = GetParam();
    // A canary after the longest line the header allows: nothing may be
    // written past it.
    char buffer[kRecordLineMax + 8];
    std::memset(buffer, '#', sizeof buffer);
    const std::size_t n = ComposeRecordLine(c.time, c.values, buffer);

    EXPECT_EQ(std::string(buffer), c.line);
    EXPECT_EQ(n, std::strlen(buffer));
    EXPECT_LT(n, kRecordLineMax);
    EXPECT_EQ(std::string(buffer + kRecordLineMax, 8), std::string(8, '#'));
}

// The longest line: the longest times and twelve values of the
// widest form a float takes at precision 6.
constexpr const char* kLongest =
    "65535:65535:65535:65535 -1.17549e-038 -1.17549e-038 -1.17549e-038 -1.17549e-038 -1.17549e-038 "
    "-1.17549e-038 -1.17549e-038 -1.17549e-038 -1.17549e-038 -1.17549e-038 -1.17549e-038 -1.17549e-038\r\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, RecordLine,
    ::testing::Values(
        // Recording before any frame arrived: the time and twelve zeros.
        LineCase{"NothingDecodedYet", {0, 3, 9, 5}, {}, "0:3:9:5 0 0 0 0 0 0 0 0 0 0 0 0\r\n"},
        LineCase{"TypicalDrive",
                 {9, 5, 7, 42},
                 {-780.0f, 800.0f, 98.0f, 15.0f, -21.593f, -21.593f, -0.13f, 0.0f, 0.1f, 0.0f, -1e-7f, 0.1f},
                 "9:5:7:42 -780 800 98 15 -21.593 -21.593 -0.13 0 0.1 0 -1e-007 0.1\r\n"},
        LineCase{"LastTickOfTheDay",
                 {23, 59, 59, 999},
                 {0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f},
                 "23:59:59:999 0.5 1 2 3 4 5 6 7 8 9 10 11\r\n"},
        // Exponent notation always with three digits, both directions.
        LineCase{"ExponentsHaveThreeDigits",
                 {12, 0, 0, 0},
                 {1e-5f, 2.5e6f, -1234567.0f, 1e-4f, 999999.5f, 123456.7f, 0.000123456f, 1e20f, -3e-30f, FLT_MAX,
                  0.0f, 0.0f},
                 "12:0:0:0 1e-005 2.5e+006 -1.23457e+006 0.0001 1e+006 123457 0.000123456 1e+020 -3e-030 "
                 "3.40282e+038 0 0\r\n"},
        // The value is the float widened, not its shortest decimal: six
        // significant digits hide the difference.
        LineCase{"FloatsWidenedToDouble",
                 {1, 2, 3, 4},
                 {0.1f, -0.13f, 21.593f, 0.392f * 255, 15.0f / 7, 1.0f / 3, 2.0f / 3, 100.25f, -0.0625f, 65535.0f,
                  7.0f, 8.0f},
                 "1:2:3:4 0.1 -0.13 21.593 99.96 2.14286 0.333333 0.666667 100.25 -0.0625 65535 7 8\r\n"},
        LineCase{"LongestLine",
                 {65535, 65535, 65535, 65535},
                 {-FLT_MIN, -FLT_MIN, -FLT_MIN, -FLT_MIN, -FLT_MIN, -FLT_MIN, -FLT_MIN, -FLT_MIN, -FLT_MIN, -FLT_MIN,
                  -FLT_MIN, -FLT_MIN},
                 kLongest}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
