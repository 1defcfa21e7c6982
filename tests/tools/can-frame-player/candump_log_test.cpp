/*
 * Checks the candump text format in both directions and the streaming reader built on it. Two
 * tables feed single lines to ParseCandumpLine, one expecting exact frame fields and the other a
 * reason for refusal. Round-trip tests then send parsed frames through FormatCandumpLine and
 * compare the text, and the sample log is parsed line by line. The last part drives CandumpReader
 * through callbacks that hand out bytes in chosen portions, so line splitting, line numbers,
 * offsets and the stopping rules are tested without real files. ReadAll collects what the reader
 * returns so that whole sequences can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "candump_log.h"
#include "candump_reader.h"

namespace {

// 32 hex digits, so 16 data bytes. The macros below build on it by joining adjacent string
// literals, which is why they can stand directly after a quoted line start.
#define FD_BYTES_16 "00112233445566778899AABBCCDDEEFF"
#define FD_BYTES_64 FD_BYTES_16 FD_BYTES_16 FD_BYTES_16 FD_BYTES_16
// One byte more than the longest CAN FD payload, for the row that must be refused.
#define FD_BYTES_65 FD_BYTES_64 "01"

// One accepted line with the fields it must give. dlc is kept apart from data because a remote
// frame has a length but no bytes: "123#R5" expects dlc 5 and empty data.
struct GoodLine {
    const char* name;
    const char* line;
    std::int64_t timeUs;
    const char* interface;
    std::uint32_t id;
    std::uint32_t flags;
    std::vector<std::uint8_t> data;
    std::uint32_t dlc;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoodLine. Without it a failure would print the struct as raw bytes.
void PrintTo(const GoodLine& c, std::ostream* os) { *os << c.name; }

class CandumpGoodLine : public ::testing::TestWithParam<GoodLine> {};

TEST_P(CandumpGoodLine, ParsesTheFrame) {
    const GoodLine& c = GetParam();
    LogFrame f;
    std::string error;
    // Fatal on purpose: after a failed parse the fields of f mean nothing, and comparing them
    // would only bury the error text.
    ASSERT_EQ(ParseCandumpLine(c.line, f, error), LineKind::kFrame) << error;
    EXPECT_EQ(f.frame.timeUs, c.timeUs);
    EXPECT_EQ(f.interface, c.interface);
    EXPECT_EQ(f.frame.id, c.id);
    EXPECT_EQ(f.frame.flags, c.flags);
    EXPECT_EQ(f.frame.dlc, c.dlc);
    // Only the bytes listed in the row are compared. A remote row lists none, so its length is
    // checked through dlc alone.
    for (std::size_t i = 0; i < c.data.size(); ++i) EXPECT_EQ(f.frame.data[i], c.data[i]) << "byte " << i;
}

// The rows pin how text becomes values. The fraction is a decimal part, so 0.5 gives 500000 us,
// and digits past the sixth are dropped, not rounded: 6.123456789 gives 6123456. The number of id
// digits picks the format, not the value: 00000123 is extended although 0x123 would fit a standard
// id. An error frame keeps its marker bit in the id and carries canMSG_ERROR_FRAME as its flags.
// Row names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, CandumpGoodLine,
    ::testing::Values(
        GoodLine{"Steering", "(1436509052.249713) can0 264#0000001E78000000", 1436509052249713, "can0", 0x264,
                 canMSG_STD, {0, 0, 0, 0x1E, 0x78, 0, 0, 0}, 8},
        GoodLine{"OneByteLowerCase", "(0.5) vcan1 279#fa", 500000, "vcan1", 0x279, canMSG_STD, {0xFA}, 1},
        GoodLine{"NoData", "(1.000001) can0 3B6#", 1000001, "can0", 0x3B6, canMSG_STD, {}, 0},
        GoodLine{"Extended", "(2.000000) can0 18FEF100#0102", 2000000, "can0", 0x18FEF100, canMSG_EXT, {1, 2}, 2},
        GoodLine{"ExtendedSmallId", "(2.000000) can0 00000123#", 2000000, "can0", 0x123, canMSG_EXT, {}, 0},
        GoodLine{"Remote", "(3.0) can0 123#R", 3000000, "can0", 0x123, canMSG_STD | canMSG_RTR, {}, 0},
        GoodLine{"RemoteWithLength", "(3.0) can0 123#R5", 3000000, "can0", 0x123, canMSG_STD | canMSG_RTR, {}, 5},
        GoodLine{"ErrorFrame", "(4.0) can0 20000080#0000000000000000", 4000000, "can0",
                 kErrorFrameIdBit | 0x80, canMSG_ERROR_FRAME,
                 {0, 0, 0, 0, 0, 0, 0, 0}, 8},
        GoodLine{"PythonCanDirectionMark", "(5.250000) vcan0 601#FFFFFFFF40420F00 R", 5250000, "vcan0", 0x601,
                 canMSG_STD, {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x42, 0x0F, 0}, 8},
        GoodLine{"NanosecondsTruncated", "(6.123456789) can0 001#01", 6123456, "can0", 1, canMSG_STD, {1}, 1},
        GoodLine{"CarriageReturnAndTabs", "(7.0)\tcan0\t7FF#00\r", 7000000, "can0", 0x7FF, canMSG_STD, {0}, 1},
        // CAN FD: <id>##<flags digit><data>, the digit holding BRS 1 and ESI 2.
        GoodLine{"FdNoFlags", "(8.0) can0 123##0112233", 8000000, "can0", 0x123, canMSG_STD | canFDMSG_FDF,
                 {0x11, 0x22, 0x33}, 3},
        GoodLine{"FdBitRateSwitch", "(8.0) can0 123##1" "00112233445566778899AABB", 8000000, "can0", 0x123,
                 canMSG_STD | canFDMSG_FDF | canFDMSG_BRS, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                 0xAA, 0xBB}, 12},
        GoodLine{"FdErrorPassiveSender", "(8.0) can0 7FF##2", 8000000, "can0", 0x7FF,
                 canMSG_STD | canFDMSG_FDF | canFDMSG_ESI, {}, 0},
        GoodLine{"FdExtendedBothFlagsLowerCase", "(8.0) can1 18FEF100##3" "a1b2c3d4e5f60718", 8000000, "can1",
                 0x18FEF100, canMSG_EXT | canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI,
                 {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}, 8},
        // Newer kernels also set CANFD_FDF (4) in the digit: it says FD, which "##" says already.
        GoodLine{"FdWithTheFdfBit", "(8.0) can0 123##5FF", 8000000, "can0", 0x123,
                 canMSG_STD | canFDMSG_FDF | canFDMSG_BRS, {0xFF}, 1},
        GoodLine{"FdWithDirectionMark", "(8.0) can0 123##100 T", 8000000, "can0", 0x123,
                 canMSG_STD | canFDMSG_FDF | canFDMSG_BRS, {0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One line that must be refused, with a fragment of the reason. The fragment ties the row to the
// intended check, since kBad alone would also come from a different mistake in the line.
struct BadLine {
    const char* name;
    const char* line;
    const char* message;  // part of the error text
};

void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }

class CandumpBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(CandumpBadLine, IsRejectedWithAReason) {
    LogFrame f;
    std::string error;
    EXPECT_EQ(ParseCandumpLine(GetParam().line, f, error), LineKind::kBad);
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// In the FD rows the first digit after "##" is the flags, not data: "##1001" leaves "001", three
// digits and so odd, and "##10Z" leaves "0Z". The error frame rows with bit 30 or 31 show that the
// error marker, bit 29, does not excuse higher bits: 60000080 and A0000004 both have it set and
// are still refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, CandumpBadLine,
    ::testing::Values(BadLine{"NoTimeStamp", "can0 264#00", "time stamp"},
                      BadLine{"TimeNotANumber", "(12a.5) can0 264#00", "not a number"},
                      BadLine{"TimeWithoutFraction", "(12) can0 264#00", "<seconds>.<fraction>"},
                      BadLine{"NoFrame", "(1.0) can0", "expected"},
                      BadLine{"NoHash", "(1.0) can0 26400", "no '#'"},
                      BadLine{"IdTooShort", "(1.0) can0 64#00", "3 (standard) or 8 (extended)"},
                      BadLine{"IdNotHex", "(1.0) can0 2G4#00", "not hexadecimal"},
                      BadLine{"StandardIdTooBig", "(1.0) can0 800#00", "above 7FF"},
                      BadLine{"ExtendedIdTooBig", "(1.0) can0 40000000#00", "above 1FFFFFFF"},
                      BadLine{"ErrorFrameWithBit30", "(1.0) can0 60000080#0000000000000000", "above 1FFFFFFF"},
                      BadLine{"ErrorFrameWithBit31", "(1.0) can0 A0000004#0000000000000000", "above 1FFFFFFF"},
                      BadLine{"AllIdentifierBits", "(1.0) can0 FFFFFFFF#", "above 1FFFFFFF"},
                      BadLine{"OddData", "(1.0) can0 264#000", "odd number"},
                      BadLine{"NineBytes", "(1.0) can0 264#000000000000000000", "more than 8 bytes"},
                      BadLine{"DataNotHex", "(1.0) can0 264#0Z", "not hexadecimal"},
                      BadLine{"RemoteLengthNine", "(1.0) can0 123#R9", "0 to 8"},
                      BadLine{"FdWithoutFlags", "(1.0) can0 123##", "no flags digit after '##'"},
                      BadLine{"FdFlagsNotHex", "(1.0) can0 123##G00", "flags 'G' is not a hex digit"},
                      BadLine{"FdRemote", "(1.0) can0 123##1R", "a CAN FD frame cannot be a remote frame"},
                      BadLine{"FdOddData", "(1.0) can0 123##1001", "odd number"},
                      BadLine{"FdNineBytes", "(1.0) can0 123##1000000000000000000",
                              "9 bytes, not a CAN FD length (0 to 8, 12, 16, 20, 24, 32, 48 or 64)"},
                      BadLine{"FdSixtyFiveBytes", "(1.0) can0 123##1" FD_BYTES_65, "65 bytes, not a CAN FD length"},
                      BadLine{"FdErrorFrame", "(1.0) can0 20000080##00000000000000000", "an error frame is no CAN FD frame"},
                      BadLine{"FdDataNotHex", "(1.0) can0 123##10Z", "not hexadecimal"},
                      BadLine{"FdTripleHash", "(1.0) can0 123###100", "flags '#' is not a hex digit"},
                      BadLine{"TrailingJunk", "(1.0) can0 123#00 extra", "unexpected text"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line is read into memory whole, and its text goes into the message:
// both stay small whatever the line holds.
TEST(CandumpLine, LongLinesAndTokensAreBoundedInTheMessage) {
    // This line and the next two stay under the 256 character limit, so they reach the checks of
    // the data, the frame and the time stamp, whose messages may quote the long token.
    const std::string longData = "(1.0) can0 264#" + std::string(200, 'Z');
    const std::string longInterface = "(1.0) " + std::string(200, 'c') + "x";
    const std::string longTime = "(" + std::string(200, '1') + ".0) can0 264#00";
    // A complete 17 character frame followed by 256 blanks, 273 characters in all, so it is the
    // length that gets it refused.
    const std::string longLine = "(1.0) can0 264#00" + std::string(kMaxCandumpLineLength, ' ');
    for (const std::string& line : {longData, longInterface, longTime, longLine}) {
        LogFrame f;
        std::string error;
        EXPECT_EQ(ParseCandumpLine(line, f, error), LineKind::kBad) << line;
        EXPECT_LT(error.size(), 120u) << error;
    }
    LogFrame f;
    std::string error;
    ParseCandumpLine(longLine, f, error);
    EXPECT_NE(error.find("longer than 256 characters"), std::string::npos) << error;
    ParseCandumpLine(longData, f, error);
    // The quoted token is cut short, and its full length follows in brackets so that the reader of
    // the message still learns its size.
    EXPECT_NE(error.find("'ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ... (200 characters)'"), std::string::npos) << error;
}

// Blank is a result of its own, neither frame nor error. A carriage return left over from a CRLF
// line break does not make a line bad.
TEST(CandumpLine, BlankLinesAreSkipped) {
    LogFrame f;
    std::string error;
    EXPECT_EQ(ParseCandumpLine("", f, error), LineKind::kBlank);
    EXPECT_EQ(ParseCandumpLine("   \r", f, error), LineKind::kBlank);
}

TEST(CandumpLine, WrittenLinesAreCandumpsAndReadBack) {
    // Only lines already in the written form can compare equal as text: six fraction digits, upper
    // case hex, and the FDF bit in an FD digit. "##1" parses to the same flags as "##5", so it
    // would come back as "##5". A remote frame of length 0 is written as a bare R.
    const char* lines[] = {
        "(1436509052.249713) can0 264#0000001E78000000",
        "(0.000001) can0 3B6#",
        "(2.000000) can1 18FEF100#0102",
        "(3.000000) can0 123#R",
        "(3.000000) can0 123#R5",
        "(4.000000) can0 20000080#0000000000000000",
        // FD lines as candump writes what a current kernel receives: the
        // FDF bit (4) in the digit.
        "(5.000000) can0 123##4",
        "(5.000000) can0 123##5" FD_BYTES_64,
        "(5.000000) can0 18FEF100##6" FD_BYTES_16,
        "(5.000000) can0 7FF##7FF",
    };
    for (const char* line : lines) {
        LogFrame f;
        std::string error;
        ASSERT_EQ(ParseCandumpLine(line, f, error), LineKind::kFrame) << line << ": " << error;
        EXPECT_EQ(FormatCandumpLine(f), line);
    }
}

// Every FD length reads and writes back; the lengths between them are refused.
TEST(CandumpLine, EveryFdLengthRoundTrips) {
    // Runs one past the maximum, so the first length above the range is tried as well as the gaps
    // inside it, such as 9 to 11.
    for (std::uint32_t length = 0; length <= kFdMaxData + 1; ++length) {
        std::string data;
        for (std::uint32_t i = 0; i < length; ++i) data += "A5";
        // Eight id digits make the frame extended even though 456 is small. Digit 5 is BRS (1)
        // plus FDF (4), which gives the flags expected below.
        const std::string line = "(9.000000) can0 00000456##5" + data;
        LogFrame f;
        std::string error;
        const LineKind kind = ParseCandumpLine(line, f, error);
        if (!FdLengthValid(length) || length > kFdMaxData) {
            EXPECT_EQ(kind, LineKind::kBad) << length;
            EXPECT_NE(error.find(std::to_string(length) + " bytes, not a CAN FD length"), std::string::npos)
                << length << ": " << error;
            continue;
        }
        ASSERT_EQ(kind, LineKind::kFrame) << length << ": " << error;
        EXPECT_EQ(f.frame.dlc, length);
        EXPECT_EQ(f.frame.flags, canMSG_EXT | canFDMSG_FDF | canFDMSG_BRS);
        // With length 0 there is no last byte, and the unsigned length - 1 would wrap round to a
        // huge index.
        if (length > 0) {
            EXPECT_EQ(f.frame.data[length - 1], 0xA5);
        }
        EXPECT_EQ(FormatCandumpLine(f), line);
    }
}

}  // namespace

namespace {

// The shipped sample is a clean log of one drive cycle on the nine identifiers.
TEST(ShippedSampleLog, IsACleanDriveCycle) {
    std::ifstream in(SAMPLE_LOG_PATH);
    ASSERT_TRUE(in) << SAMPLE_LOG_PATH;
    std::set<std::uint32_t> ids;
    // -1 means no frame seen yet. It works as a marker because the time stamps in the log are not
    // negative.
    std::int64_t first = -1, last = 0;
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        LogFrame f;
        std::string error;
        // Stricter than the reader: a blank line gives kBlank and fails here too, so the sample
        // must hold frames and nothing else.
        ASSERT_EQ(ParseCandumpLine(line, f, error), LineKind::kFrame) << "line " << lineNo << ": " << error;
        if (first < 0) first = f.frame.timeUs;
        // Equal time stamps pass; only a step backwards fails.
        EXPECT_GE(f.frame.timeUs, last) << "line " << lineNo;
        last = f.frame.timeUs;
        ids.insert(f.frame.id);
    }
    // Comparing whole sets catches a missing identifier as well as an extra one. It also fails for
    // an empty log.
    EXPECT_EQ(ids, (std::set<std::uint32_t>{0x120, 0x260, 0x264, 0x268, 0x279, 0x28C, 0x3B6, 0x601, 0x605}));
    EXPECT_NEAR(static_cast<double>(last - first) / 1e6, 30.0, 0.1);
}

}  // namespace

namespace {

// Bytes handed out `chunk` at a time, then a read error when `fail` is set.
CandumpReader::ReadBytes FromText(std::string text, std::size_t chunk, bool fail = false) {
    // The closure owns the text and its read position, so it outlives the argument, and each call
    // carries on where the last one stopped. The return type is spelled out because the returns
    // below mix int and ptrdiff_t, which a lambda cannot deduce.
    return [text = std::move(text), chunk, fail, pos = std::size_t{0}](char* buffer, std::size_t size) mutable
           -> std::ptrdiff_t {
        const std::size_t n = std::min({chunk, size, text.size() - pos});
        // 0 tells the reader the input has ended, a negative value that reading failed. Either
        // comes only once the text is used up, and again on each later call.
        if (n == 0) return fail ? -1 : 0;
        text.copy(buffer, n, pos);
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
    };
}

// What one call of Next gave, reduced to what the tests compare. id is 0 unless the result is a
// frame.
struct ReadLine {
    CandumpReader::Result result;
    std::uint64_t lineNo;
    std::uint32_t id;  // of a frame
};

std::vector<ReadLine> ReadAll(CandumpReader& reader) {
    std::vector<ReadLine> lines;
    // The bound turns a reader that never reports its end into a failed comparison instead of a
    // hang.
    for (int guard = 0; guard < 100; ++guard) {
        LogFrame f;
        std::string error;
        const CandumpReader::Result r = reader.Next(f, error);
        lines.push_back({r, reader.LineNumber(), r == CandumpReader::Result::kFrame ? f.frame.id : 0});
        // The final result is recorded before the loop stops, so expected lists must end with it.
        if (r == CandumpReader::Result::kEnd || r == CandumpReader::Result::kReadError) break;
    }
    return lines;
}

// Lets EXPECT_EQ compare whole vectors of ReadLine.
bool operator==(const ReadLine& a, const ReadLine& b) {
    return a.result == b.result && a.lineNo == b.lineNo && a.id == b.id;
}
void PrintTo(const ReadLine& l, std::ostream* os) {
    *os << "{result " << static_cast<int>(l.result) << ", line " << l.lineNo << ", id " << l.id << "}";
}

using R = CandumpReader::Result;

// Line breaks may fall anywhere in what one read hands out.
TEST(CandumpReader, FindsTheSameLinesWhateverTheReadsHandOut) {
    const std::string log =
        "(1.0) can0 279#FA\r\n"
        "\n"
        "(1.1) can0 28C#00960000000000000000\n"
        "   \n"
        "(1.2) can0 264#0000001E78000000\n"
        "(1.3) can0 601#01";  // the last line needs no line break
    const std::vector<ReadLine> expected = {
        {R::kFrame, 1, 0x279}, {R::kBad, 3, 0}, {R::kFrame, 5, 0x264}, {R::kFrame, 6, 0x601}, {R::kEnd, 6, 0}};
    // Reads of one byte split even "\r" from "\n", while the largest size hands out the whole log
    // at once.
    for (std::size_t chunk : {1u, 2u, 7u, 64u * 1024u}) {
        CandumpReader reader(FromText(log, chunk), chunk);
        EXPECT_EQ(ReadAll(reader), expected) << "reads of " << chunk;
        LogFrame f;
        std::string error;
        EXPECT_EQ(reader.Next(f, error), R::kEnd) << "and it stays at the end";
    }
    // How far it is (the progress of play and decode): the end of each line
    // it returns, line break and all, however the bytes came.
    for (std::size_t chunk : {1u, 7u, 64u * 1024u}) {
        CandumpReader reader(FromText(log, chunk), chunk);
        std::vector<std::uint64_t> offsets;
        LogFrame f;
        std::string error;
        // The offset at kEnd is recorded too. The cap of 10 keeps a reader that never ends from
        // looping forever.
        for (R r = R::kFrame; r != R::kEnd && offsets.size() < 10;) {
            r = reader.Next(f, error);
            offsets.push_back(reader.Offset());
        }
        // Skipped blank lines count towards the next line returned: 17 characters and CRLF give
        // 19, then 1 for the blank line and 36 for the bad one give 56, then 4 and 32 give 92.
        EXPECT_EQ(offsets, (std::vector<std::uint64_t>{19, 56, 92, log.size(), log.size()})) << "reads of " << chunk;
    }
}

TEST(CandumpReader, AnOverlongLineIsOneBadLineAndTheNextIsRead) {
    // 3 MiB spans many reads of 4096 bytes but stays under the 16777216 bytes allowed without a
    // frame, so the result is a bad line and not kNotALog.
    const std::string log = "(1.0) can0 264#" + std::string(3 << 20, 'A') + "\n(1.1) can0 279#FA\n";
    CandumpReader reader(FromText(log, 4096), 4096);
    LogFrame f;
    std::string error;
    ASSERT_EQ(reader.Next(f, error), R::kBad);
    EXPECT_EQ(error, "line is longer than 256 characters");
    EXPECT_EQ(reader.LineNumber(), 1u);
    ASSERT_EQ(reader.Next(f, error), R::kFrame) << error;
    EXPECT_EQ(f.frame.id, 0x279u);
    EXPECT_EQ(reader.LineNumber(), 2u);
}

// What holds no frame for long is not a candump log: the reader stops there
// rather than read on without end (/dev/zero is one endless line, `yes`
// endless bad lines). A frame starts the count afresh.
TEST(CandumpReader, StopsWhereTheBytesAreNoCandumpLog) {
    const std::string frame = "(1.0) can0 279#FA\n";
    std::string bad;
    // One line short of the limit, 999 for a limit of 1000, so that a single further bad line tips
    // the count.
    for (std::uint64_t i = 0; i < kMaxBadLinesInARow - 1; ++i) bad += "no frame\n";
    const struct {
        const char* name;
        CandumpReader::ReadBytes read;
        std::uint64_t frames;  // read before the reader stops
        std::uint64_t line;    // where it stops
        std::string error;
    } cases[] = {
        {"bad lines in a row", FromText(frame + bad + "no frame\n" + frame, 4096), 1, kMaxBadLinesInARow + 1,
         "1000 malformed lines in a row"},
        {"an endless line", [](char* buffer, std::size_t size) -> std::ptrdiff_t {
             std::memset(buffer, 0, size);
             return static_cast<std::ptrdiff_t>(size);
         },
         0, 1, "16777216 bytes without a frame"},
        {"endless blank lines", [](char* buffer, std::size_t size) -> std::ptrdiff_t {
             // Each byte is a line of its own, so the line number equals the byte limit. Blank
             // lines do not count as malformed, which leaves the byte limit as the only stop.
             std::memset(buffer, '\n', size);
             return static_cast<std::ptrdiff_t>(size);
         },
         0, kMaxBytesWithoutAFrame, "16777216 bytes without a frame"},
    };
    for (const auto& c : cases) {
        CandumpReader reader(c.read);
        LogFrame f;
        std::string error;
        std::uint64_t frames = 0;
        R r;
        while ((r = reader.Next(f, error)) == R::kFrame || r == R::kBad) frames += r == R::kFrame;
        EXPECT_EQ(r, R::kNotALog) << c.name;
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(reader.LineNumber(), c.line) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(reader.Next(f, error), R::kNotALog) << c.name << ": and it stays there";
    }
    // One bad line short of the run, then a frame: the log reads to its end.
    CandumpReader reader(FromText(frame + bad + frame + bad + frame, 4096));
    LogFrame f;
    std::string error;
    std::uint64_t frames = 0, badLines = 0;
    R r;
    while ((r = reader.Next(f, error)) == R::kFrame || r == R::kBad) (r == R::kFrame ? frames : badLines) += 1;
    EXPECT_EQ(r, R::kEnd);
    EXPECT_EQ(frames, 3u);
    // 1998 bad lines in total, well over the limit, yet the log is read to its end because the
    // frame between the two runs resets the count.
    EXPECT_EQ(badLines, 2 * (kMaxBadLinesInARow - 1));
}

TEST(CandumpReader, AReadErrorIsNotTheEndOfTheLog) {
    CandumpReader reader(FromText("(1.0) can0 279#FA\n(1.1) can0 2", 1024, true));
    // The cut-off "(1.1) can0 2" is neither returned nor counted, so the number stays 1. At a
    // normal end of input an unfinished last line would be taken as a line.
    EXPECT_EQ(ReadAll(reader), (std::vector<ReadLine>{{R::kFrame, 1, 0x279}, {R::kReadError, 1, 0}}));
    LogFrame f;
    std::string error;
    // The error persists: a further call must not turn it into a normal end.
    EXPECT_EQ(reader.Next(f, error), R::kReadError);
}

}  // namespace
