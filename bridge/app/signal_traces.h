// The Signals window's traces: steering, throttle and brake as decoded, and
// the three values as published in the shared record, sampled together on
// the UI thread (the text deliveries, at most 20 a second, and the status
// refresh once a second). The reader is never asked for anything: a sample
// is six relaxed atomic loads.
//
// One ring of rows, each the time and all six values, allocated once: when
// it is full the oldest row goes. A row equal to the newest is not added
// (a value holds until the next row), so a quiet bus takes no room. The
// ring has room for kMaxSpanS at the window's sampling rate; rows dropped
// while still within kMaxSpanS of the newest are counted, and the window
// says so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class Trace : std::uint8_t { steering, throttle, brake, recordSteering, recordThrottle, recordBrake };
inline constexpr std::size_t kTraceCount = 6;

struct TraceName {
    const char* label;
    const char* unit;
};
inline constexpr TraceName kTraceNames[kTraceCount] = {
    {"steering", "deg"},         {"throttle", "%"},          {"brake", "%"},
    {"record steering", ""},     {"record throttle", ""},    {"record brake", ""},
};

// NaN: no value (no record to read).
using TraceValues = std::array<float, kTraceCount>;

struct TraceRow {
    std::int64_t us = 0;  // on a steady clock
    TraceValues values{};
};

class SignalTraces {
public:
    static constexpr int kMinSpanS = 10;
    static constexpr int kMaxSpanS = 60;
    // 20 deliveries and one status refresh a second over kMaxSpanS, and a little more.
    static constexpr std::size_t kDefaultCapacity = kMaxSpanS * 21 + 20;

    explicit SignalTraces(std::size_t capacity = kDefaultCapacity);

    // false when `values` equal the newest row's (nothing added). Times
    // must not go back; a row older than the newest is not added either.
    bool Add(std::int64_t us, const TraceValues& values) noexcept;

    std::size_t Size() const noexcept { return size_; }
    std::size_t Capacity() const noexcept { return rows_.size(); }
    // 0 is the oldest row.
    const TraceRow& At(std::size_t i) const noexcept { return rows_[(first_ + i) % rows_.size()]; }
    // The first row a plot from `fromUs` on needs: the newest row at or
    // before `fromUs` (the values that hold there), else the oldest row.
    std::size_t FirstFrom(std::int64_t fromUs) const noexcept;

    // Rows added in all, and rows dropped while within kMaxSpanS of the newest.
    std::uint64_t Added() const noexcept { return added_; }
    std::uint64_t DroppedInSpan() const noexcept { return droppedInSpan_; }

private:
    std::vector<TraceRow> rows_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
    std::uint64_t added_ = 0;
    std::uint64_t droppedInSpan_ = 0;
};
