/*
 * Hands out the lines of a byte range as views into one buffer that slides over the file. Next
 * looks for an LF in the buffered bytes and calls Fill for more when there is none. Fill moves and
 * may reallocate the buffer, so a line holds only until the following call to Next.
 */
#include "line_reader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t kBlock = std::size_t{1} << 20;
}

LineReader::LineReader(std::FILE* file, std::uint64_t from, std::uint64_t to)
    : file_(file), end_(to), next_(from), buffer_(kBlock) {
    if (std::fseek(file_, static_cast<long>(from), SEEK_SET) != 0) failed_ = true, eof_ = true;
}

// Moves the unread rest to the front and reads more after it; false when
// nothing more came.
bool LineReader::Fill() {
    if (eof_) return false;
    const std::size_t rest = filled_ - begin_;
    if (begin_ > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, rest);
    begin_ = 0;
    filled_ = rest;
    if (filled_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // one line longer than a block
    // With begin_ now 0, next_ + filled_ is the offset of the first byte not yet read, so no read
    // goes past end_.
    const std::uint64_t left = end_ - (next_ + filled_);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - filled_, left));
    const std::size_t got = want == 0 ? 0 : std::fread(buffer_.data() + filled_, 1, want, file_);
    if (got < want && std::ferror(file_)) failed_ = true;
    if (got == 0) {
        eof_ = true;
        return false;
    }
    filled_ += got;
    return true;
}

bool LineReader::Next(std::string_view& line) {
    std::size_t searched = begin_;
    for (;;) {
        const char* from = buffer_.data() + searched;
        const void* lf = std::memchr(from, '\n', filled_ - searched);
        if (lf != nullptr) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data());
            line = std::string_view(buffer_.data() + begin_, at - begin_);
            lineAt_ = next_;
            // Uses begin_ before it moves: with begin_ 10 and the LF at 14, the line has 4 bytes
            // and next_ grows by 5.
            next_ += at + 1 - begin_;
            begin_ = at + 1;
            return true;
        }
        // Measured from begin_ before Fill shifts the data, so bytes already searched are not
        // searched again.
        const std::size_t scanned = filled_ - begin_;
        if (!Fill()) break;
        searched = scanned;  // the rest now starts at 0
    }
    // A range that ends in LF gives no extra empty line.
    if (begin_ == filled_) return false;
    line = std::string_view(buffer_.data() + begin_, filled_ - begin_);  // a last line without LF
    lineAt_ = next_;
    next_ += filled_ - begin_;
    begin_ = filled_;
    return true;
}
