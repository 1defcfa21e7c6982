/*
 * Delivers a log's frames one by one, from the open descriptor or from memory. Open picks the
 * source and, where needed, has ReadWhole go through everything first; Next and Rewind then follow
 * kept_. Reading from the descriptor goes through ReadFrame, which also records why it stopped, so
 * callers look at ReadFailed and NotALog after Next returns false.
 */
#include "log_source.h"

#include <cstring>

#include "exit_codes.h"
#include "log_file.h"
#include "progress_line.h"

PlayLog::PlayLog(std::size_t maxKeptFrames) : maxKeptFrames_(maxKeptFrames) {}

PlayLog::~PlayLog() {
    if (fd_ >= 0) CloseLogFile(fd_);
}

void PlayLog::StartReading() {
    // The callback uses this object's current descriptor and error field, which is why a PlayLog
    // must stay in place. A new reader also starts without the old one's buffered bytes and line
    // count.
    reader_ = std::make_unique<CandumpReader>(
        [this](char* buffer, std::size_t size) { return ReadLogFile(fd_, buffer, size, readErrno_); });
}

int PlayLog::Open(const std::string& path, bool strict, bool loop) {
    path_ = path;
    const LogFile file = OpenLogFile(path);
    fd_ = file.fd;
    // Tested before the descriptor, because on Windows a directory comes back with no descriptor
    // and no error code to explain it.
    if (file.directory) {
        std::fprintf(stderr, "can-frame-player: %s is a directory, not a log\n", path.c_str());
        return kExitNoInput;
    }
    if (fd_ < 0) {
        std::fprintf(stderr, "can-frame-player: cannot read %s: %s\n", path.c_str(), std::strerror(file.error));
        return kExitNoInput;
    }
    regular_ = file.regular;
    size_ = file.size;
    StartReading();
    if (regular_) {
        if (!strict) return kExitOk;
        const int checked = ReadWhole(true, false);
        if (checked != kExitOk) return checked;
        return Rewind() ? kExitOk : kExitNoInput;
    }
    if (!strict && !loop) return kExitOk;  // played as it comes
    const int read = ReadWhole(strict, true);
    // Closed whatever the outcome: after success the frames are in memory, and after a failure the
    // missing reader makes Next return false. The -1 keeps the destructor from closing it twice.
    CloseLogFile(fd_);
    fd_ = -1;
    reader_.reset();
    return read;
}

int PlayLog::ReadWhole(bool strict, bool keep) {
    if (strict) badSuffix_ = "";
    std::uint64_t frames = 0;
    CanFrame frame;
    while (ReadFrame(frame)) {
        ++frames;
        if (!keep) continue;
        // Checked before adding, so a log of exactly the limit passes and the next frame is what
        // refuses it.
        if (frames_.size() == maxKeptFrames_) {
            std::fprintf(stderr,
                         "can-frame-player: %s is not a file and holds more than %zu frames, more than --strict "
                         "or --loop keep in memory; play it from a file\n",
                         path_.c_str(), maxKeptFrames_);
            return kExitNoInput;
        }
        frames_.push_back(frame);
    }
    if (readFailed_) return kExitNoInput;
    if (notALog_) return kExitDataError;
    kept_ = keep;
    reportBad_ = false;  // every line has been seen
    badSuffix_ = " (skipped)";
    if (!strict) return kExitOk;
    // With 25 bad lines, 20 were shown one by one and this line gives the 25.
    if (badLines_ > kReportedBadLines)
        std::fprintf(stderr, "%s: %llu malformed lines in all\n", path_.c_str(),
                     static_cast<unsigned long long>(badLines_));
    if (badLines_ > 0) return kExitDataError;
    if (frames == 0) {
        std::fprintf(stderr, "can-frame-player: %s holds no frame\n", path_.c_str());
        return kExitDataError;
    }
    return kExitOk;
}

std::uint64_t PlayLog::Done() const {
    if (kept_) return nextFrame_;
    return reader_ ? reader_->Offset() : 0;
}

void PlayLog::BeforeSaying() const {
    if (progress_ != nullptr) progress_->Clear();
}

bool PlayLog::ReadFrame(CanFrame& frame) {
    if (!reader_) return false;
    LogFrame line;
    std::string error;
    for (;;) {
        switch (reader_->Next(line, error)) {
        case CandumpReader::Result::kFrame:
            frame = line.frame;
            return true;
        case CandumpReader::Result::kBad:
            // The count rises only while reportBad_ holds, so a log with 3 bad lines still counts
            // 3 after many passes.
            if (reportBad_ && ++badLines_ <= kReportedBadLines) {
                BeforeSaying();
                std::fprintf(stderr, "%s:%llu: %s%s\n", path_.c_str(),
                             static_cast<unsigned long long>(reader_->LineNumber()), error.c_str(), badSuffix_);
            }
            break;
        case CandumpReader::Result::kEnd:
            return false;
        case CandumpReader::Result::kNotALog:
            // Said once, even if Next is called again after the stop.
            if (!notALog_) {
                BeforeSaying();
                std::fprintf(stderr, "%s:%llu: %s: not a candump log, reading stopped\n", path_.c_str(),
                             static_cast<unsigned long long>(reader_->LineNumber()), error.c_str());
            }
            notALog_ = true;
            return false;
        case CandumpReader::Result::kReadError:
            readFailed_ = true;
            BeforeSaying();
            std::fprintf(stderr, "can-frame-player: reading %s failed: %s\n", path_.c_str(),
                         std::strerror(readErrno_));
            return false;
        }
    }
}

bool PlayLog::Next(CanFrame& frame) {
    if (!kept_) return ReadFrame(frame);
    if (nextFrame_ == frames_.size()) return false;
    frame = frames_[nextFrame_++];
    return true;
}

bool PlayLog::Rewind() {
    if (kept_) {
        nextFrame_ = 0;
        return true;
    }
    // A pipe cannot go back, and a failed read is final: readFailed_ is never reset.
    if (!regular_ || readFailed_ || !RewindLogFile(fd_)) return false;
    StartReading();
    reportBad_ = false;
    return true;
}
