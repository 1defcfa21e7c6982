/*
 * Checks the text FormatGeneral writes for a double, once against a table of exact strings and
 * once against printf's %g over random float bit patterns. Both tests call it through G, which
 * also compares the returned length with the text in the buffer. The two formats differ in the
 * exponent, which has at least three digits here (1e-005), so the random comparison widens
 * printf's exponent before it compares.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "format/general_format.h"

namespace {

std::string G(double v, int precision) {
    char buf[kGeneralFormatBufferSize];
    const std::size_t n = FormatGeneral(v, precision, buf);
    EXPECT_EQ(n, std::string(buf).size());
    return buf;
}

struct FormatCase {
    double value;
    int precision;
    const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.value << " at " << c.precision; }

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, MatchesTheRecordFormat) {
    EXPECT_EQ(G(GetParam().value, GetParam().precision), GetParam().text) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    General, FormatTable,
    ::testing::Values(FormatCase{0.0, 6, "0"}, FormatCase{-780.0, 6, "-780"}, FormatCase{0.1, 6, "0.1"},
                      FormatCase{25.5, 6, "25.5"}, FormatCase{1e-5, 6, "1e-005"}, FormatCase{2.5e6, 6, "2.5e+006"},
                      FormatCase{0.0001, 6, "0.0001"}, FormatCase{0.00012345678, 6, "0.000123457"},
                      FormatCase{999999.4, 6, "999999"}, FormatCase{999999.5, 6, "1e+006"},
                      FormatCase{123456.7, 6, "123457"}, FormatCase{-0.5, 6, "-0.5"},
                      FormatCase{1e100, 6, "1e+100"}, FormatCase{1.5e-300, 6, "1.5e-300"},
                      FormatCase{static_cast<double>(0.1f), 6, "0.1"},
                      FormatCase{static_cast<double>(0.1f), 10, "0.1000000015"},
                      FormatCase{-1.00000001168609742e-07, 12, "-1.00000001169e-007"},
                      FormatCase{98.0, 5, "98"}, FormatCase{12345.6, 5, "12346"}, FormatCase{123456.0, 5, "1.2346e+005"},
                      FormatCase{std::numeric_limits<double>::infinity(), 6, "inf"},
                      FormatCase{-std::numeric_limits<double>::infinity(), 6, "-inf"},
                      FormatCase{std::numeric_limits<double>::quiet_NaN(), 6, "nan"}),
    [](const auto& info) {
        // gtest takes only letters, digits and underscores in a test name, so the other characters
        // are replaced. The index keeps names apart when texts repeat: 0.1 and 0.1f both print
        // "0.1" at precision 6 and become 0_1_p6_2 and 0_1_p6_14.
        std::string name;
        for (const char* p = info.param.text; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : *p == '-' ? 'm' : *p == '+' ? 'p' : '_';
        return name + "_p" + std::to_string(info.param.precision) + "_" + std::to_string(info.index);
    });

// Apart from the exponent's width, the text is printf's %g: compare over many
// values that float signals can take.
TEST(GeneralFormat, AgreesWithPrintfUpToTheExponentWidth) {
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t u = bits(rng);
        float f;
        std::memcpy(&f, &u, sizeof f);
        if (!std::isfinite(f)) continue;
        for (int precision : {5, 6, 10, 12}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.*g", precision, static_cast<double>(f));
            std::string want = expected;
            const auto e = want.find('e');
            // A float's decimal exponent stays between -45 and 38, so printf writes two digits and
            // the part from 'e' on is four characters long.
            if (e != std::string::npos && want.size() - e == 4) want.insert(e + 2, "0");  // e+05 -> e+005
            ASSERT_EQ(G(f, precision), want) << "precision " << precision;
        }
    }
}

}  // namespace
