// The senders publishing on the receiver's topic, told apart by their DDS
// writer (the sample's publication handle), each with its own sequence
// numbers. The record follows one of them: the first that publishes, for as
// long as it keeps publishing. Another sender's samples are counted and not
// written; when the followed one has been silent for the deadline, the next
// sender that publishes takes the record over. Two senders therefore never
// take turns in the record, and one sender's numbers are never read as
// another's gaps or restarts.
//
// At most kMax senders are kept; a new one beyond that pushes out the one
// heard from longest ago (never the followed one), whose counts are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "relay_stats.h"

namespace relay {

class Senders {
public:
    static constexpr std::size_t kMax = 8;

    struct Sender {
        std::uint64_t id = 0;       // the DDS publication handle
        std::string name;           // filled in by the caller when it has one
        SequenceTracker seq;
        std::int64_t lastNs = 0;    // our monotonic clock at its last sample
        std::uint64_t inSecond = 0; // samples since the last TakeSecond
        std::uint64_t notWritten = 0;
    };
    struct Verdict {
        bool write = false;     // the followed sender's sample
        bool tookOver = false;  // this sender now has the record (first, or after another fell silent)
        bool hadOther = false;  // ... and another sender had it before
        SequenceTracker::Kind kind = SequenceTracker::Kind::First;
        std::uint64_t previousSeq = 0;
    };

    Verdict Accept(std::uint64_t id, std::uint64_t seq, std::int64_t nowNs, std::int64_t silentAfterNs);
    // No writer is left (the instance is no longer alive): none is followed.
    void AllLeft() { followed_ = 0; }

    std::uint64_t Followed() const { return followed_; }
    std::vector<Sender>& All() { return senders_; }
    // How many senders published since the last call; the per-second counts
    // start again.
    std::size_t TakeSecond();
    std::uint64_t Missed() const;
    std::uint64_t Jumps() const;
    std::uint64_t Restarts() const;
    std::uint64_t NotWritten() const;

private:
    std::vector<Sender> senders_;
    std::uint64_t followed_ = 0;
    std::uint64_t retiredMissed_ = 0, retiredJumps_ = 0, retiredRestarts_ = 0, retiredNotWritten_ = 0;
};

}  // namespace relay
