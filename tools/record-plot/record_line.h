// One line of a record file, as record-plot reads it, and where it falls on
// the drawn time axis.
//
// A record line is "H:M:S:MS v1 ... v12" (fields apart by blanks, a CR
// before the LF allowed); a decoded capture (can-frame-player decode's CSV,
// first line "time,id,...") has rows "SECONDS,ID,v1,...,v12". A value is a
// decimal number (optionally with an exponent) or inf/nan with an optional
// minus. Anything else is not a record line.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kRecordValues = 12;

struct RecordLine {
    double clock = 0;                                  // seconds: of the day, or the capture's time stamp
    int hms[4] = {};                                   // a record line's H, M, S, MS (for its label)
    std::string_view stamp;                            // a capture's time stamp as written
    std::array<std::string_view, kRecordValues> values;  // as written
};

// Whether the file's first line is a decoded capture's header.
bool IsCaptureHeader(std::string_view firstLine);

// Reads `line` (without its LF); false when it is no record line. The views
// point into `line`.
bool ReadRecordLine(std::string_view line, bool capture, RecordLine& out);

// The value of a token that ReadRecordLine accepted (inf and nan included).
double TokenValue(std::string_view token);

// "16:42:05.120" for a record line, the time stamp itself for a capture.
std::string LineLabel(const RecordLine& line, bool capture);

// The time axis of one pass over a file: a session ends wherever the time
// runs backwards or jumps ahead by more than a minute; a record line a
// little before the previous one is just past midnight (its clock has no
// date).
class SessionAxis {
public:
    // Places the line; true when it starts a session. `Time()` is then its
    // time on the continuous axis.
    bool Place(double clock, bool capture);
    double Time() const { return t_; }

private:
    bool started_ = false;
    double day_ = 0;
    double t_ = 0;
};
