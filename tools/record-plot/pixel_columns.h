// The rows of record-plot's table as they are written out: every row, or
// (for a picture) at most four rows per pixel column of the time axis, so
// that what gnuplot draws is bounded by the picture's width and never by
// the length of the recording.
//
// A pixel column that holds more than four rows is written as four: its
// first row, then for each signal its lowest and its highest value in the
// order they came, then its last row. A spike stays as tall as it was, the
// lines of neighbouring columns join, and a column of four rows or fewer is
// written as it was read. A session's end closes the column and breaks the
// curves (a blank line), so sessions that break stay broken.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "record_line.h"

class PixelColumns {
public:
    using Tokens = std::array<std::string_view, kRecordValues>;
    using Values = std::array<double, kRecordValues>;

    // `span`: the drawn axis runs from 0 to span seconds. `columns` 0 writes
    // every row. A row is written with its first `values` values.
    PixelColumns(std::FILE* out, double span, int columns, std::size_t values = kRecordValues);

    // Rows in time order; `values` are the tokens' values.
    void Row(double time, const Tokens& tokens, const Values& values);
    // Between two sessions.
    void Break();
    // After the last row.
    void Finish();

    long long RowsWritten() const { return written_; }

private:
    struct Copy {
        double time = 0;
        std::array<std::string, kRecordValues> tokens;
        void Take(double t, const Tokens& from);
    };
    struct Extremes {
        bool any = false;  // a finite value was seen
        double low = 0, high = 0;
        long lowAt = 0, highAt = 0;
        std::string lowToken, highToken;
    };
    void Write(double time, const std::array<std::string, kRecordValues>& tokens);
    void Write(double time, const Tokens& tokens);
    void Flush();

    std::FILE* out_;
    double span_;
    int columns_;
    std::size_t values_;
    int column_ = -1;  // the pixel column being gathered
    long rows_ = 0;    // rows in it
    std::array<Copy, 4> first_;
    Copy last_;
    std::array<Extremes, kRecordValues> extremes_;
    long long written_ = 0;
};
