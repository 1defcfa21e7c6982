/*
 * Sorts incoming samples by sender and decides which belong in the record. Accept finds or creates
 * the sender's entry, lets its SequenceTracker judge the number, then compares the sender with
 * followed_, where 0 means nobody. The totals add the kept entries to the retired counts, so
 * pushing out a sender does not lower them.
 */
#include "relay_senders.h"

#include <algorithm>

namespace relay {

Senders::Verdict Senders::Accept(std::uint64_t id, std::uint64_t seq, std::int64_t nowNs, std::int64_t silentAfterNs) {
    auto it = std::find_if(senders_.begin(), senders_.end(), [id](const Sender& s) { return s.id == id; });
    if (it == senders_.end()) {
        if (senders_.size() >= kMax) {
            // The followed sender is skipped, which leaves at least seven of the eight entries to
            // choose from, so one is found.
            auto oldest = senders_.end();
            for (auto s = senders_.begin(); s != senders_.end(); ++s)
                if (s->id != followed_ && (oldest == senders_.end() || s->lastNs < oldest->lastNs)) oldest = s;
            retiredMissed_ += oldest->seq.Missed();
            retiredJumps_ += oldest->seq.Jumps();
            retiredRestarts_ += oldest->seq.Restarts();
            retiredNotWritten_ += oldest->notWritten;
            senders_.erase(oldest);
        }
        senders_.push_back(Sender{});
        // Taken after push_back, which may move the entries.
        it = senders_.end() - 1;
        it->id = id;
        it->lastNs = nowNs;
    }
    Verdict v;
    // Read first, because seq.Accept replaces the last number with this one.
    v.previousSeq = it->seq.Last();
    v.kind = it->seq.Accept(seq, nowNs - it->lastNs);
    it->lastNs = nowNs;
    ++it->inSecond;

    if (followed_ != id) {
        const auto current =
            std::find_if(senders_.begin(), senders_.end(), [this](const Sender& s) { return s.id == followed_; });
        // Nobody followed counts as silent. With a limit of 100 and a last sample at 50, another
        // sender can take over from 150 on.
        const bool silent = current == senders_.end() || nowNs - current->lastNs >= silentAfterNs;
        if (silent) {
            v.tookOver = true;
            v.hadOther = followed_ != 0;
            followed_ = id;
        }
    }
    v.write = followed_ == id;
    if (!v.write) ++it->notWritten;
    return v;
}

std::size_t Senders::TakeSecond() {
    std::size_t n = 0;
    for (Sender& s : senders_) {
        if (s.inSecond > 0) ++n;
        s.inSecond = 0;
    }
    return n;
}

std::uint64_t Senders::Missed() const {
    std::uint64_t n = retiredMissed_;
    for (const Sender& s : senders_) n += s.seq.Missed();
    return n;
}
std::uint64_t Senders::Jumps() const {
    std::uint64_t n = retiredJumps_;
    for (const Sender& s : senders_) n += s.seq.Jumps();
    return n;
}
std::uint64_t Senders::Restarts() const {
    std::uint64_t n = retiredRestarts_;
    for (const Sender& s : senders_) n += s.seq.Restarts();
    return n;
}
std::uint64_t Senders::NotWritten() const {
    std::uint64_t n = retiredNotWritten_;
    for (const Sender& s : senders_) n += s.notWritten;
    return n;
}

}  // namespace relay
