/*
 * Thins rows on their way to the output. Row assigns each row to a pixel column, gathers copies
 * and per-signal extremes while the column stays the same, and calls Flush when it changes. Flush
 * writes the gathered rows through Write, so the last column comes out only when Break or Finish
 * is called.
 */
#include "pixel_columns.h"

#include <algorithm>
#include <cmath>

// Copies the text, because the tokens are views that may not outlive the call to Row.
void PixelColumns::Copy::Take(double t, const Tokens& from) {
    time = t;
    for (std::size_t i = 0; i < kRecordValues; ++i) tokens[i].assign(from[i]);
}

PixelColumns::PixelColumns(std::FILE* out, double span, int columns, std::size_t values)
    : out_(out), span_(span), columns_(columns), values_(values) {}

void PixelColumns::Write(double time, const Tokens& tokens) {
    std::fprintf(out_, "%.3f", time);
    for (std::size_t i = 0; i < values_; ++i) {
        const std::string_view token = tokens[i];
        std::fputc(' ', out_);
        std::fwrite(token.data(), 1, token.size(), out_);
    }
    std::fputc('\n', out_);
    ++written_;
}

void PixelColumns::Write(double time, const std::array<std::string, kRecordValues>& tokens) {
    Tokens views;
    for (std::size_t i = 0; i < kRecordValues; ++i) views[i] = tokens[i];
    Write(time, views);
}

void PixelColumns::Row(double time, const Tokens& tokens, const Values& values) {
    // Nothing is gathered in this mode, so a later Flush finds rows_ at 0 and writes nothing.
    if (columns_ <= 0) {
        Write(time, tokens);
        return;
    }
    int column = 0;
    // The last instant belongs to the last column: with span 10 and 100 columns, time 10 gives 100
    // and is clamped to 99. A span of 0 puts every row in column 0.
    if (span_ > 0) column = static_cast<int>(std::clamp(std::floor(time / span_ * columns_), 0.0, columns_ - 1.0));
    if (column != column_) {
        Flush();
        column_ = column;
    }
    // The first four rows are kept whole in case the column holds no more; from the fifth on, each
    // row replaces last_.
    if (rows_ < static_cast<long>(first_.size())) first_[rows_].Take(time, tokens);
    else last_.Take(time, tokens);
    for (std::size_t i = 0; i < kRecordValues; ++i) {
        if (!std::isfinite(values[i])) continue;
        Extremes& e = extremes_[i];
        // The strict comparison keeps the earliest of equal values, and rows_ is still this row's
        // index within the column.
        if (!e.any || values[i] < e.low) e.low = values[i], e.lowAt = rows_, e.lowToken.assign(tokens[i]);
        if (!e.any || values[i] > e.high) e.high = values[i], e.highAt = rows_, e.highToken.assign(tokens[i]);
        e.any = true;
    }
    ++rows_;
}

void PixelColumns::Flush() {
    if (rows_ == 0) return;
    if (rows_ <= static_cast<long>(first_.size())) {
        for (long r = 0; r < rows_; ++r) Write(first_[r].time, first_[r].tokens);
    } else {
        // The extremes between the first and the last row, at times a third
        // and two thirds of the way: all within the one pixel column.
        const Copy& first = first_[0];
        std::array<std::string, kRecordValues> earlier, later;
        for (std::size_t i = 0; i < kRecordValues; ++i) {
            const Extremes& e = extremes_[i];
            // A signal without a finite value here repeats the first row's token, such as nan.
            if (!e.any) {
                earlier[i] = later[i] = first.tokens[i];
            } else if (e.lowAt <= e.highAt) {
                earlier[i] = e.lowToken, later[i] = e.highToken;
            } else {
                earlier[i] = e.highToken, later[i] = e.lowToken;
            }
        }
        // A column from 1.0 to 1.3 s puts its extremes at 1.1 and 1.2 s, which keeps the times in
        // order.
        const double width = last_.time - first.time;
        Write(first.time, first.tokens);
        Write(first.time + width / 3, earlier);
        Write(first.time + 2 * width / 3, later);
        Write(last_.time, last_.tokens);
    }
    rows_ = 0;
    extremes_ = {};
}

void PixelColumns::Break() {
    Flush();
    // Row computes columns from 0 up, so -1 matches none and the next row opens a new one.
    column_ = -1;
    std::fputc('\n', out_);
}

void PixelColumns::Finish() { Flush(); }
