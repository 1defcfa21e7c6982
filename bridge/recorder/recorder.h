// The signal recorder: every tick appends one line with the local time of
// day and all twelve decoded values to "record.txt" in the working directory.
//
// Line format (a stored format that other tools read; identical bytes on
// every platform):
//   H:M:S:MS V1 V2 ... V12\r\n
// four unpadded decimal integers joined by ':' (0:3:9:5 is 0 h 3 min 9 s
// 5 ms), one space, then the twelve values in VehicleSignals order, each
// FormatGeneral(value, 6) (printf %g, exponent of at least three digits),
// separated by single spaces, then CR LF. Example:
//   9:5:7:42 -780 800 98 15 -21.593 -21.593 -0.13 0 0.1 0 -1e-007 0.1\r\n
#pragma once

#include <cstddef>
#include <cstdint>

struct LocalTimeOfDay {
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// The wall-clock local time (platform code).
LocalTimeOfDay CurrentLocalTime() noexcept;

// Longest line: 4 times 5 digits and 3 colons, 12 values of at most 13
// characters with their separators, CR LF, terminating zero.
inline constexpr std::size_t kRecordLineMax = 4 * 5 + 3 + 1 + 12 * 14 + 2 + 1;

// Composes one line (with CR LF and a terminating zero); returns its length.
std::size_t ComposeRecordLine(const LocalTimeOfDay& time, const float (&values)[12], char* out) noexcept;

inline constexpr char kRecordFileName[] = "record.txt";

// One tick: read the local time, open the file for appending, read each
// signal once, write the line, close. A tick whose open or write fails leaves
// the file as it found it (a line that got in only in part is cut off again)
// and the next tick tries again. Returns whether the whole line was written
// (the dialog does not look at it).
bool RecordTick(const char* path = kRecordFileName) noexcept;
