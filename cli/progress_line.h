// A line of progress on standard error when it is a terminal, rewritten in
// place at most four times a second:
//
//   PROGRAM: WHAT: N UNITS, P%, R UNITS/s, T s left
//
// P% where the size of the work is known (Start's `total`, in whatever
// Update's `done` counts: bytes of a file, frames asked for), the time left
// where that or the end of the work (Start's `seconds`) is known. Clear()
// takes the line away, so that what is said next starts on a clean line;
// the next Update shows it again. Says nothing when not on a terminal.
// record-plot-table and can-frame-player show their progress with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
public:
    // `units` names what is counted ("lines", "frames"). Update looks at the
    // clock once every `checkEvery` counts (a power of two): 1 where each
    // count costs far more than that (a frame on a bus), more in a tight loop.
    ProgressLine(bool onTerminal, std::string program, std::string units, std::uint64_t checkEvery = 4096)
        : on_(onTerminal), program_(std::move(program)), units_(std::move(units)), mask_(checkEvery - 1) {}

    bool On() const { return on_; }

    // A new stretch of work of `total` (0: not known) that ends after
    // `seconds` at the latest (0: not known); the line says `what`.
    void Start(std::string what, std::uint64_t total, double seconds = 0);
    // Cheap to call for every count.
    void Update(std::uint64_t count, std::uint64_t done) {
        if (on_ && (count & mask_) == 0) Maybe(count, done);
    }
    // While waiting for the next count: the rate and the time left move on.
    void Tick(std::uint64_t count, std::uint64_t done) {
        if (on_) Maybe(count, done);
    }
    // The stretch is done: its last figures.
    void End(std::uint64_t count);
    // Clears the line.
    void Clear();

private:
    void Maybe(std::uint64_t count, std::uint64_t done);
    void Show(std::uint64_t count, std::uint64_t done);

    bool on_;
    std::string program_, units_;
    std::uint64_t mask_;
    bool shown_ = false;
    std::string what_;
    std::uint64_t total_ = 0;
    double seconds_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
};
