// A candump log read from a stream of bytes, line by line. Memory stays
// bounded whatever the bytes are: a line longer than kMaxCandumpLineLength
// is read to its end but only its start is kept (and it is reported as bad).
// Blank lines are skipped; '\n' ends a line, a last line needs none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "candump_log.h"

class CandumpReader {
public:
    // Fills `buffer` with up to `size` bytes: how many, 0 at the end of the
    // log, negative when reading failed.
    using ReadBytes = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

    explicit CandumpReader(ReadBytes read, std::size_t chunkSize = 64 * 1024);

    enum class Result { kFrame, kBad, kEnd, kReadError };
    // The next frame, or the next malformed line with the reason in `error`.
    // After kEnd or kReadError it keeps returning the same.
    Result Next(LogFrame& frame, std::string& error);
    // The number of the line Next last returned (counting from 1).
    std::uint64_t LineNumber() const { return lineNo_; }

private:
    enum class Fill { kData, kEnd, kError };
    Fill FillBuffer();
    // The next line into line_ (its start only when it is long); false at
    // the end of the bytes.
    bool NextLine();

    ReadBytes read_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    bool atEnd_ = false, failed_ = false;
    std::string line_;
    std::uint64_t lineNo_ = 0;
};
