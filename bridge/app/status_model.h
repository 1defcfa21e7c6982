// What the dialog's status details say, worked out from plain values: the
// reader's counters and the input ages it took, the device's health, the
// test sender's refusals, the notes and the recorder's state. No window and
// no clock of its own: each call is handed the time of the refresh.
//
// A refresh of the status timer ends a period: the frames per second, the
// input ages and the publications without a reception time are those of the
// period and are shown until the next one ends. Another writer of the record
// is said while its last sign is less than kOtherWriterShown old. The
// frames not decoded and the error frames are those since the reset, as
// counted up to the last period's end. The driving inputs are stale once
// no frame that sets steering, throttle or brake came (since the reader
// started) for the stored silence.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/input_ages.h"
#include "acquisition/reader_stats.h"
#include "settings/can_settings.h"
#include "app/status_line.h"
#include "can/channel_info.h"

inline constexpr std::chrono::steady_clock::duration kOtherWriterShown = std::chrono::seconds(5);

// The reader's counters as they stood (ReaderStats, read once).
struct ReaderCounts {
    std::uint64_t frames = 0;
    std::uint64_t unstamped = 0;
    std::uint64_t foreignWrites = 0;
    std::uint64_t notDecoded = 0;
    std::uint64_t fdNotDecoded = 0;
    std::array<std::uint64_t, kErrorClassCount + 1> errorFrames{};  // ReaderStats::errorFrames
};

// Everything a refresh shows beyond the reader's period.
struct StatusFacts {
    bool running = false;                  // the reader runs
    ChannelHealth health;                  // the device, while running
    std::uint64_t testFramesRefused = 0;   // by canWrite, over every test sender
    bool recordCut = false;                // the shared record was cut short under our view
    std::vector<std::string> notes;        // since the last Connect CAN
    bool senderFailed = false;             // a test frame sender could not be started
    std::string recordingTo;               // the record file while the recorder runs
    std::uint64_t failedTicks = 0;         // recorder ticks that failed since it started
    std::string recordError;               // why the last failed one failed; empty when none did
    // On the system clock, in microseconds, as the reader takes it
    // (ReaderStats::lastInputUs): now (0: no stale inputs are said), when
    // the reader started, when the newest input frame came (0: none yet).
    std::int64_t nowUs = 0;
    std::int64_t readerStartUs = 0;
    std::int64_t lastInputUs = 0;
    std::uint32_t staleAfterMs = kDefaultStaleAfterMs;
    std::string profile;                   // the vehicle profile's path (empty: the built-in table)
    std::size_t profileWarnings = 0;       // its DBC's reader's warnings
    std::vector<std::string> profileWarningTexts;  // the first few of them
    std::uint64_t valuesNotFinite = 0;     // with a profile, since the reader started
    ReaderPacingKind pacing = ReaderPacingKind::batches;  // the reader's
};

class StatusModel {
public:
    using Clock = std::chrono::steady_clock;

    // A new reader: its periods count from `counts` at `now`; nothing of
    // the last reader's periods is shown.
    void Reset(const ReaderCounts& counts, Clock::time_point now);

    // Whether a refresh at `now` ends a period (time has passed since the
    // last one ended). Ask before taking the input ages: a refresh that
    // ends none leaves them to the next.
    bool EndsPeriod(Clock::time_point now) const { return now > m_periodStart; }
    // The status timer's refresh: the period up to `now` ends with `counts`
    // and the input `ages` taken for it. A refresh that ends no period
    // changes nothing: what was counted goes into the next. A counter
    // smaller than at the period's start wrapped (it stood in the top half
    // of its range) or was started afresh (counted from zero).
    void EndPeriod(const ReaderCounts& counts, const InputAges::Summary& ages, Clock::time_point now);

    LiveStatus Status(const StatusFacts& facts, Clock::time_point now) const;

private:
    ReaderCounts m_start;  // at the reset
    ReaderCounts m_last;
    Clock::time_point m_periodStart{};
    double m_fps = 0;
    InputAges::Summary m_ages;
    std::uint64_t m_unstamped = 0;
    bool m_foreignEver = false;
    Clock::time_point m_foreignSeen{};
};
