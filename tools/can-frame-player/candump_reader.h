// A candump log read from a stream of bytes, line by line. Memory stays
// bounded whatever the bytes are: a line longer than kMaxCandumpLineLength
// is read to its end but only its start is kept (and it is reported as bad).
// Blank lines are skipped; '\n' ends a line, a last line needs none.
//
// Time stays bounded too: bytes that hold no frame for kMaxBadLinesInARow
// malformed lines in a row, or for kMaxBytesWithoutAFrame bytes (an endless
// line such as /dev/zero's, endless blank lines), are not a candump log, and
// the reader stops there (kNotALog). A frame starts both counts afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "candump_log.h"

inline constexpr std::uint64_t kMaxBadLinesInARow = 1000;
inline constexpr std::uint64_t kMaxBytesWithoutAFrame = 16 << 20;

class CandumpReader {
public:
    // Fills `buffer` with up to `size` bytes: how many, 0 at the end of the
    // log, negative when reading failed.
    using ReadBytes = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

    explicit CandumpReader(ReadBytes read, std::size_t chunkSize = 64 * 1024);

    enum class Result { kFrame, kBad, kEnd, kReadError, kNotALog };
    // The next frame, or the next malformed line with the reason in `error`;
    // kNotALog with what was found in `error` ("1000 malformed lines in a
    // row"; LineNumber() is the line where that became so, and a bad line
    // there has been returned as kBad first). After kEnd, kReadError or
    // kNotALog it keeps returning the same.
    Result Next(LogFrame& frame, std::string& error);
    // The number of the line Next last returned (counting from 1).
    std::uint64_t LineNumber() const { return lineNo_; }
    // The bytes read up to the end of that line.
    std::uint64_t Offset() const { return before_ + pos_; }

private:
    enum class Fill { kData, kEnd, kError };
    Fill FillBuffer();
    // The next line into line_ (its start only when it is long); false at
    // the end of the bytes, or when it goes on past kMaxBytesWithoutAFrame
    // (notALog_).
    bool NextLine();
    // Whether the run of lines without a frame has grown too long.
    bool RunTooLong();

    ReadBytes read_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t before_ = 0;  // the bytes of the chunks before this one
    bool atEnd_ = false, failed_ = false, notALog_ = false;
    std::string notALogReason_;
    std::uint64_t badInARow_ = 0, bytesWithoutAFrame_ = 0;
    std::string line_;
    std::uint64_t lineNo_ = 0;
};
