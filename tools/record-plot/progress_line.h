// A line of progress on a terminal, rewritten in place at most four times a
// second: what is being done, the lines read, how far, the rate and the
// time left. Says nothing when standard error is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
public:
    explicit ProgressLine(bool onTerminal) : on_(onTerminal) {}

    // A new stretch of work of `bytes` bytes; the line says `what`.
    void Start(std::string what, std::uint64_t bytes);
    // Cheap to call for every line.
    void Update(long long lines, std::uint64_t bytesDone) {
        if (on_ && (lines & 0xfff) == 0) Maybe(lines, bytesDone);
    }
    // The stretch is done: its last figures.
    void End(long long lines);
    // Clears the line.
    void Clear();

private:
    void Maybe(long long lines, std::uint64_t bytesDone);
    void Show(long long lines, std::uint64_t bytesDone);

    bool on_;
    bool shown_ = false;
    std::string what_;
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
};
