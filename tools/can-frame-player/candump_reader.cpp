/*
 * Cuts a stream of bytes into lines and parses them until there is a frame, a bad line or an end
 * to report. Next calls NextLine, which calls FillBuffer whenever the chunk is used up, so a line
 * may span chunks. atEnd_, failed_ and notALog_ are never cleared once set, which makes the final
 * results repeat.
 */
#include "candump_reader.h"

#include <cstring>
#include <utility>

// A chunk size of 0 is raised to 1, as a read of 0 bytes would look like the end of the log.
CandumpReader::CandumpReader(ReadBytes read, std::size_t chunkSize)
    : read_(std::move(read)), buffer_(chunkSize > 0 ? chunkSize : 1) {
    line_.reserve(kMaxCandumpLineLength + 1);
}

CandumpReader::Fill CandumpReader::FillBuffer() {
    if (failed_) return Fill::kError;
    if (atEnd_) return Fill::kEnd;
    const std::ptrdiff_t n = read_(buffer_.data(), buffer_.size());
    if (n < 0) {
        failed_ = true;
        return Fill::kError;
    }
    if (n == 0) {
        atEnd_ = true;
        return Fill::kEnd;
    }
    // Must add the old end_ before it is overwritten, or Offset() would lose a chunk.
    before_ += end_;
    pos_ = 0;
    end_ = static_cast<std::size_t>(n) < buffer_.size() ? static_cast<std::size_t>(n) : buffer_.size();
    return Fill::kData;
}

bool CandumpReader::NextLine() {
    line_.clear();
    bool any = false;  // a line has begun, even an empty one ended by '\n'
    for (;;) {
        if (pos_ == end_) {
            if (RunTooLong()) return false;
            const Fill fill = FillBuffer();
            // At the end of the log an unterminated last line still counts; after a read error the
            // partial line is dropped.
            if (fill != Fill::kData) return any && fill == Fill::kEnd;
        }
        any = true;
        const char* start = buffer_.data() + pos_;
        const std::size_t available = end_ - pos_;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t take = newline ? static_cast<std::size_t>(newline - start) : available;
        // One character past the bound is kept, so that the parser sees the
        // line is too long.
        const std::size_t room = kMaxCandumpLineLength + 1 - line_.size();
        // Once line_ is full, room is 0 and the rest is only counted.
        line_.append(start, take < room ? take : room);
        pos_ += take;
        bytesWithoutAFrame_ += take;
        if (newline) {
            ++pos_;
            ++bytesWithoutAFrame_;
            return true;
        }
    }
}

bool CandumpReader::RunTooLong() {
    if (badInARow_ >= kMaxBadLinesInARow)
        notALogReason_ = std::to_string(badInARow_) + " malformed lines in a row";
    else if (bytesWithoutAFrame_ >= kMaxBytesWithoutAFrame)
        notALogReason_ = std::to_string(kMaxBytesWithoutAFrame) + " bytes without a frame";
    else
        return false;
    notALog_ = true;
    return true;
}

CandumpReader::Result CandumpReader::Next(LogFrame& frame, std::string& error) {
    for (;;) {
        if (!notALog_ && !NextLine()) {
            // Counts the unfinished line, so that LineNumber() points at it.
            if (notALog_) ++lineNo_;  // stopped inside this line
            else return failed_ ? Result::kReadError : Result::kEnd;
        }
        if (notALog_) {
            error = notALogReason_;
            return Result::kNotALog;
        }
        ++lineNo_;
        switch (ParseCandumpLine(line_, frame, error)) {
        case LineKind::kFrame:
            // Only a frame resets these counts; blank lines leave badInARow_ as it is.
            badInARow_ = bytesWithoutAFrame_ = 0;
            return Result::kFrame;
        case LineKind::kBad:
            ++badInARow_;
            RunTooLong();  // the next call says so
            return Result::kBad;
        case LineKind::kBlank:
            RunTooLong();
            break;
        }
    }
}
