// The text of the dialog's status area: a headline (what was opened, or why
// not) in IDC_STATUS and, below it, live details in IDC_STATUS_DETAIL,
// refreshed once a second while the bridge runs.
//
// The details are short items ("up", "1000 fps", "0 dropped", ...) packed
// into lines of at most a given number of characters, a new line where the
// next item would not fit; an item longer than a line is broken at spaces.
// The area shows the first few lines; what does not fit goes to the
// tooltip, which always holds everything in full.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/input_ages.h"
#include "acquisition/reader_stats.h"
#include "can/channel_info.h"
#include "settings/can_settings.h"

// Characters per line: the status controls' widths in dialog units over 4
// (a dialog unit is a quarter of the font's average character width).
inline constexpr std::size_t kHeadlineChars = 55;
inline constexpr std::size_t kDetailChars = 44;
inline constexpr std::size_t kDetailLines = 3;

inline constexpr char kOtherWriterText[] = "another program also publishes the shared record";
inline constexpr char kRecordCutText[] = "the shared record was cut short by another program";
inline constexpr char kRecordCutAdvice[] =
    "nobody gets the inputs: switch control off in the simulator, close Velmar and start it again";

// What one refresh shows. The device and traffic items only while the
// bridge runs.
struct LiveStatus {
    bool running = false;
    std::vector<std::string> notes;      // said after the traffic items (a failed open, ...)
    ChannelHealth health;                // the device, as the backend knows it
    double framesPerSecond = 0;          // frames the reader took, over the last period
    std::uint64_t sendFailures = 0;      // the backend's and canWrite's refusals of test frames
    InputAges::Summary ages;             // over the last period
    std::uint64_t unstamped = 0;         // publications over the last period without a reception time
    bool otherWriter = false;            // somebody else wrote the record lately
    bool recordCut = false;              // another program truncated the record under our view
    std::string recordingTo;             // the record file while the recorder runs, else empty
    std::string recordError;             // the recorder's failed ticks, said as it is; empty when none failed
    std::uint64_t notDecoded = 0;        // frames that changed no signal since the reader started, error and FD frames aside
    std::uint64_t fdNotDecoded = 0;      // FD frames since the reader started (none is decoded)
    std::array<std::uint64_t, kErrorClassCount + 1> errorFrames{};  // by class (kErrorClasses), then others
    std::int64_t staleForUs = -1;        // the driving inputs are stale since this long (-1: they are not)
    bool inputsSeen = false;             // an input frame came since the reader started
    // The vehicle profile Velmar decodes with (empty: the built-in table):
    // said first, by its file name (the path in full); values its signals
    // read that a float cannot hold (NaN, an infinity, beyond its range),
    // not taken.
    std::string profile;
    std::uint64_t valuesNotFinite = 0;
    // The warnings its DBC's reader gave: how many, and the first few
    // (for the tooltip).
    std::size_t profileWarnings = 0;
    std::vector<std::string> profileWarningTexts;
    ReaderPacingKind pacing = ReaderPacingKind::batches;  // how the reader takes frames
};

// "<0.1 ms", "0.2 ms", "12 ms", "350 ms", "2.5 s".
std::string FormatAge(std::int64_t us);

// The live items, most important first. `full`: a path as it is, for the
// tooltip; else shortened to fit a line.
std::vector<std::string> LiveStatusItems(const LiveStatus& status, bool full = false);
// After a failed open: what was tried and how to pin a device.
// `candidates` as ChannelInfo::OpenCandidates; `chooserEntry`: the front-end
// offers a menu entry to choose the device.
std::vector<std::string> OpenFailureItems(const std::vector<std::string>& candidates, bool pinnable,
                                          bool chooserEntry);

// Characters (UTF-8 code points) of a text.
std::size_t CountChars(const std::string& text);
// At most `max` characters: the text itself, or its end after "…" (a path
// keeps its file name).
std::string ElideFront(const std::string& text, std::size_t max);
// The items packed into lines of at most `width` characters, ", " between
// items on one line; a word longer than a line keeps its end (ElideFront).
std::vector<std::string> PackStatusLines(const std::vector<std::string>& items, std::size_t width);

struct StatusArea {
    std::string shown;    // up to kDetailLines lines, '\n' between; the last ends in "…" when lines were left out
    std::string tooltip;  // every item in full, one a line
};
StatusArea LayOutDetails(const std::vector<std::string>& items, const std::vector<std::string>& fullItems);
