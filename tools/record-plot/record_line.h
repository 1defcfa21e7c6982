// One line of a record file, as record-plot reads it, and where it falls on
// the drawn time axis.
//
// A record line is "H:M:S:MS v1 ... v12" (fields apart by blanks, a CR
// before the LF allowed); a decoded capture (can-frame-player decode's CSV,
// first line "time,id,...") has rows "SECONDS,ID,v1,...,v12", a profile's
// decoded capture (decode --profile) one to twelve values, empty cells
// before a signal's first value. A value is a
// decimal number (optionally with an exponent) or inf/nan with an optional
// minus. Anything else is not a record line.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kRecordValues = 12;

struct RecordLine {
    double clock = 0;                                  // seconds: of the day, or the capture's time stamp
    int hms[4] = {};                                   // a record line's H, M, S, MS (for its label)
    std::string_view stamp;                            // a capture's time stamp as written
    std::array<std::string_view, kRecordValues> values;  // as written
};

// Whether the file's first line is a decoded capture's header.
bool IsCaptureHeader(std::string_view firstLine);

// A decoded capture's rows: how many values follow time and id, and
// whether a cell may be empty (a signal before its first value: read as
// nan). The built-in decoder's CSV has twelve values, never empty; a
// profile's (decode --profile) one per signal it maps, 1 to 12.
struct CsvShape {
    std::size_t values = kRecordValues;
    bool emptyCells = false;
};

// The shape of a capture from its header: the built-in decoder's header
// itself, else "time,id,NAME..." with 1 to 12 names (a profile's CSV, its
// names in `names`). false for neither.
bool ReadCaptureHeader(std::string_view header, CsvShape& shape, std::vector<std::string>& names);

// The comment Velmar writes before a recording made through a vehicle
// profile: "# profile NAME: time COL1 ... COL12", each column
// "Message.Signal[unit]" (or without a unit), "-" where no signal feeds it.
struct RecordHeader {
    std::string profile;                                 // NAME
    std::array<std::string, kRecordValues> names;        // "" for "-"
    std::array<std::string, kRecordValues> units;
};
bool ReadRecordHeader(std::string_view line, RecordHeader& out);

// Reads `line` (without its LF); false when it is no record line. The views
// point into `line`; values past shape.values are "nan".
bool ReadRecordLine(std::string_view line, bool capture, RecordLine& out, const CsvShape& shape = {});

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
