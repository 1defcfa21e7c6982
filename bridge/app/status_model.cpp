/*
 * Turns running counters into what was counted per period and since the reset, and merges that
 * with the facts of one refresh. Reset sets both baselines, m_start and m_last; EndPeriod measures
 * against m_last and then moves it on; Status only reads. Totals since the reset therefore advance
 * when a period ends, not with each call of Status.
 */
#include "app/status_model.h"

#include <cstdint>
#include <string>

void StatusModel::Reset(const ReaderCounts& counts, Clock::time_point now) {
    m_start = counts;
    m_last = counts;
    m_periodStart = now;
    m_fps = 0;
    m_ages = {};
    m_unstamped = 0;
}

namespace {

// What a counter counted since it stood at `last`.
std::uint64_t CountedSince(std::uint64_t last, std::uint64_t now) {
    // A drop from the top half is taken as a wrap: from 2^64 - 2 to 3 gives 5. A drop from 100 to
    // 7 is a fresh start and gives 7.
    if (now >= last || last >= std::uint64_t{1} << 63) return now - last;  // unsigned: across a wrap too
    return now;
}

}  // namespace

void StatusModel::EndPeriod(const ReaderCounts& counts, const InputAges::Summary& ages, Clock::time_point now) {
    // Also keeps `seconds` above zero for the division below.
    if (!EndsPeriod(now)) return;
    const double seconds = std::chrono::duration<double>(now - m_periodStart).count();
    m_fps = static_cast<double>(CountedSince(m_last.frames, counts.frames)) / seconds;
    m_ages = ages;
    m_unstamped = CountedSince(m_last.unstamped, counts.unstamped);
    if (CountedSince(m_last.foreignWrites, counts.foreignWrites) != 0) {
        m_foreignSeen = now;
        m_foreignEver = true;
    }
    // Must come after every comparison with m_last, or the period would count nothing.
    m_last = counts;
    m_periodStart = now;
}

LiveStatus StatusModel::Status(const StatusFacts& facts, Clock::time_point now) const {
    LiveStatus live;
    live.running = facts.running;
    if (facts.running) {
        live.health = facts.health;
        live.framesPerSecond = m_fps;
        live.pacing = facts.pacing;
        live.sendFailures = facts.health.sendFailures + facts.testFramesRefused;
        live.ages = m_ages;
        live.unstamped = m_unstamped;
        // Before any sign m_foreignSeen is the clock's epoch, which could pass for recent on a
        // clock that reads under 5 s; m_foreignEver rules that out.
        live.otherWriter = m_foreignEver && now - m_foreignSeen < kOtherWriterShown;
        live.notDecoded = CountedSince(m_start.notDecoded, m_last.notDecoded);
        live.fdNotDecoded = CountedSince(m_start.fdNotDecoded, m_last.fdNotDecoded);
        for (std::size_t i = 0; i < live.errorFrames.size(); ++i)
            live.errorFrames[i] = CountedSince(m_start.errorFrames[i], m_last.errorFrames[i]);
        if (facts.nowUs != 0) {
            live.inputsSeen = facts.lastInputUs != 0;
            // Before the first input the silence is counted from the reader's start. The threshold
            // is widened before it is multiplied, as a large one in microseconds would overflow 32
            // bits; 500 ms is reached at exactly 500'000 us.
            const std::int64_t silence = facts.nowUs - (live.inputsSeen ? facts.lastInputUs : facts.readerStartUs);
            if (silence >= static_cast<std::int64_t>(facts.staleAfterMs) * 1000) live.staleForUs = silence;
        }
    }
    // From here on most facts are passed on whether or not the reader runs, so profile, notes and
    // recorder items show while it is stopped.
    live.profile = facts.profile;
    live.profileWarnings = facts.profileWarnings;
    live.profileWarningTexts = facts.profileWarningTexts;
    if (facts.running) live.valuesNotFinite = facts.valuesNotFinite;
    live.recordCut = facts.recordCut;
    live.notes = facts.notes;
    if (facts.senderFailed) live.notes.push_back("a test frame sender could not be started");
    live.recordingTo = facts.recordingTo;
    if (!facts.recordError.empty())
        live.recordError = std::to_string(facts.failedTicks) +
                           (facts.failedTicks == 1 ? " record line" : " record lines") +
                           " not written, last: " + facts.recordError;
    return live;
}
