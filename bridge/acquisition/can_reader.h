// The reader thread: frames from channel Bridge().channelHandle, decoded and
// published one by one.
//
// Forever, until stop is requested: pause 10 ms, then up to 64 reads into
// the thread's own 64-entry buffer (the i-th frame of a batch into entry i;
// entries are never cleared), each waiting at most 100 ms. Every frame read,
// whatever its identifier, is decoded (texts go to `dialog`) and then the
// record is rewritten from the latest steering, throttle and brake. The
// first read that delivers no frame ends the batch. On a busy bus that is 64
// frames back to back per pause; on a quiet bus one read about every 110 ms.
//
// With a `source`, frames are read through it, with their reception time;
// with `stats`, the reader counts frames and publications there, times each
// stamped publication (one clock read after it, no system call where the
// clock is read in user space as on Linux), and watches for another writer
// of the record (record_watch.h). It also counts the frames that changed no
// signal (FD frames and error frames by class on their own) and keeps the
// time of the newest frame that set steering, throttle or brake: the clock
// read of its publication, or one of its own for an unstamped frame.
//
// With the immediate pacing (ImmediateReaderPacing) the loop is the same
// but never pauses: a read follows the last frame's publication at once, so
// each frame is published as soon as it is read. A read still waits (up to
// 100 ms) for a frame, so a quiet bus costs no more than with batches; a
// busy one costs a wake of the thread per frame instead of one per batch.
//
// Stopping: the stop token ends the pause at once, is checked before every
// read and every publication, and a read returns within its 100 ms timeout,
// so a stop is served within about 100 ms. Whoever releases the record
// joins the reader first.
#pragma once

#include <stop_token>

#include "acquisition/reader_stats.h"
#include "can/channel_info.h"
#include "decoder/control_texts.h"
#include "settings/can_settings.h"

namespace vehicle {
class VehicleProfile;
}

inline constexpr int kReaderBatch = 64;
inline constexpr unsigned kReaderPauseMs = 10;
inline constexpr unsigned kReaderReadTimeoutMs = 100;

// What the loop does between batches; tests replace it to watch batches.
class ReaderPacing {
public:
    virtual ~ReaderPacing() = default;
    // Called before every batch with the number of frames the last one took.
    virtual void Pause(std::stop_token stop, int framesOfLastBatch) = 0;
};

// The pause of the shipped program: 10 ms, cut short by stop.
ReaderPacing& DefaultReaderPacing() noexcept;
// No pause at all: every frame is read and published as it comes.
ReaderPacing& ImmediateReaderPacing() noexcept;
// DefaultReaderPacing() for batches, ImmediateReaderPacing() for immediate.
ReaderPacing& ReaderPacingOf(ReaderPacingKind kind) noexcept;

void CanReaderThread(std::stop_token stop, ControlTexts& dialog);
void CanReaderThread(std::stop_token stop, ControlTexts& dialog, ReaderPacing& pacing);
void CanReaderThread(std::stop_token stop, ControlTexts& dialog, ReaderPacing& pacing, ChannelInfo* source,
                     ReaderStats* stats);
// With a `profile` (compiled, outliving the thread) its signals are
// decoded instead of the built-in table's (acquisition/profile_decoder.h)
// and the record is published by its full scales; null: the built-in table.
void CanReaderThread(std::stop_token stop, ControlTexts& dialog, ReaderPacing& pacing, ChannelInfo* source,
                     ReaderStats* stats, const vehicle::VehicleProfile* profile);
