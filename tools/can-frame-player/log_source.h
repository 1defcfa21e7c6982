// The log `play` replays, opened before the device is:
//  - a regular file is read again on each pass (--loop) and, under
//    --strict, once more beforehand to check every line;
//  - anything else (a pipe, "-" for standard input, /dev/stdin, a FIFO, a
//    character device) can be read only once. It is played as it comes,
//    unless the whole log is needed first (--strict) or again (--loop):
//    then its frames are read at once and kept, at most `maxKeptFrames`
//    of them (a log longer than that is refused, and is to be played from
//    a file).
// A directory is not a log. Malformed lines are reported on stderr as
// "LOG:LINE: reason" the first time they are read, the first
// kReportedBadLines of them; BadLines() counts them all.
// Bytes that hold no frame for long (see CandumpReader) end the reading
// with "LOG:LINE: what: not a candump log, reading stopped" (NotALog()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "can/can_frame.h"
#include "candump_reader.h"

class ProgressLine;

inline constexpr std::size_t kMaxKeptFrames = 2'000'000;  // 64 MB of CanFrame
inline constexpr std::uint64_t kReportedBadLines = 20;

class PlayLog {
public:
    explicit PlayLog(std::size_t maxKeptFrames = kMaxKeptFrames);
    ~PlayLog();
    PlayLog(const PlayLog&) = delete;
    PlayLog& operator=(const PlayLog&) = delete;

    // kExitOk, or the exit code after saying why on stderr: kExitNoInput
    // (cannot be read, a directory, too long to keep), kExitDataError
    // (under `strict`: a malformed line, or no frame at all; or, under
    // `strict` or `loop`, bytes that are no candump log).
    int Open(const std::string& path, bool strict, bool loop);

    // The next frame of this pass; false at its end, or when reading failed
    // (ReadFailed(), said on stderr).
    bool Next(CanFrame& frame);
    // Back to the first frame for another pass; false when it cannot be.
    bool Rewind();

    std::uint64_t BadLines() const { return badLines_; }
    bool ReadFailed() const { return readFailed_; }
    bool NotALog() const { return notALog_; }
    bool Kept() const { return kept_; }  // the frames are held in memory

    // How far this pass is, out of Total(): bytes of a file, or frames held
    // in memory; Total() is 0 when that is not known (a pipe played as it
    // comes).
    std::uint64_t Done() const;
    std::uint64_t Total() const { return kept_ ? frames_.size() : regular_ ? size_ : 0; }
    // A line of progress to clear before a line is said on stderr.
    void ClearBeforeSaying(ProgressLine* line) { progress_ = line; }

private:
    // The next frame from the file or pipe, reporting and counting the bad
    // lines it passes on the first reading.
    bool ReadFrame(CanFrame& frame);
    void StartReading();
    void BeforeSaying() const;
    // Reads the whole log, keeping its frames when `keep`: kExitOk or the
    // exit code, said why.
    int ReadWhole(bool strict, bool keep);

    std::size_t maxKeptFrames_;
    std::string path_;
    int fd_ = -1;
    int readErrno_ = 0;
    std::unique_ptr<CandumpReader> reader_;
    bool regular_ = false;
    std::uint64_t size_ = 0;  // of a regular file
    ProgressLine* progress_ = nullptr;
    bool kept_ = false;
    bool reportBad_ = true;   // this reading is the first one of these lines
    const char* badSuffix_ = " (skipped)";  // none when the line makes the log refused
    std::vector<CanFrame> frames_;
    std::size_t nextFrame_ = 0;
    std::uint64_t badLines_ = 0;
    bool readFailed_ = false;
    bool notALog_ = false;
};
