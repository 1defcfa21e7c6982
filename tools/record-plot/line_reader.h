// The lines of a stretch of a file, read in large blocks: each line without
// its LF (a last line without one included) and the offset it starts at.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

class LineReader {
public:
    // Reads `file` from byte `from` up to byte `to` (the end of the file when
    // `to` is past it).
    LineReader(std::FILE* file, std::uint64_t from, std::uint64_t to);

    // The next line; false at the end or on a read error (see Failed()).
    bool Next(std::string_view& line);
    std::uint64_t LineOffset() const { return lineAt_; }
    // Bytes consumed so far, counted from the file's start.
    std::uint64_t Offset() const { return next_; }
    bool Failed() const { return failed_; }

private:
    bool Fill();

    std::FILE* file_;
    std::uint64_t end_;
    std::uint64_t next_;    // file offset of buffer_[begin_]
    std::uint64_t lineAt_ = 0;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, filled_ = 0;
    bool eof_ = false, failed_ = false;
};
