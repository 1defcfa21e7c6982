// The figures of the status details, worked out without a window: frames
// per second over a period, publications without a reception time per
// period, the window in which another writer is said, counters that wrap or
// start afresh under the model, the device's controller state and error
// counters, the frames not decoded and the error frames since the reset, and
// the driving inputs said stale after the stored silence and not before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/status_line.h"
#include "app/status_model.h"

namespace {

using namespace std::chrono_literals;
using Clock = StatusModel::Clock;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A clock value far from the clock's epoch, as a running machine has.
const Clock::time_point kT0 = Clock::time_point{} + 3600s;

StatusFacts Running() {
    StatusFacts facts;
    facts.running = true;
    return facts;
}

LiveStatus At(const StatusModel& model, Clock::time_point now) { return model.Status(Running(), now); }

// One period from a reset: `frames` over `length`.
TEST(StatusModel, FramesPerSecondAreThoseOfThePeriod) {
    struct Case {
        const char* name;
        std::uint64_t atReset;
        std::uint64_t atEnd;
        Clock::duration length;
        double fps;
    };
    const Case cases[] = {
        {"one second", 0, 1000, 1s, 1000},
        {"a short period", 0, 250, 250ms, 1000},
        {"a long period", 0, 1000, 4s, 250},
        {"a quiet period", 700, 700, 1s, 0},
        {"counted from the reset, not from zero", 50'000, 50'100, 1s, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusModel model;
        model.Reset({c.atReset, 0, 0}, kT0);
        EXPECT_EQ(At(model, kT0).framesPerSecond, 0) << "nothing before the first period ends";
        model.EndPeriod({c.atEnd, 0, 0}, {}, kT0 + c.length);
        EXPECT_DOUBLE_EQ(At(model, kT0 + c.length).framesPerSecond, c.fps);
    }
}

// A new reader shows nothing of the last one's periods, and its first
// period starts at the reset, not at the last refresh before it.
TEST(StatusModel, TheFirstPeriodAfterAResetStartsAtTheReset) {
    StatusModel model;
    model.Reset({0, 0, 0}, kT0);
    model.EndPeriod({1000, 4, 0}, {10, 200, 900}, kT0 + 1s);
    ASSERT_EQ(At(model, kT0 + 1s).framesPerSecond, 1000);

    model.Reset({1000, 4, 0}, kT0 + 30s);
    const LiveStatus fresh = At(model, kT0 + 30s);
    EXPECT_EQ(fresh.framesPerSecond, 0);
    EXPECT_EQ(fresh.unstamped, 0u);
    EXPECT_EQ(fresh.ages.count, 0u);

    model.EndPeriod({1500, 4, 0}, {}, kT0 + 31s);
    EXPECT_DOUBLE_EQ(At(model, kT0 + 31s).framesPerSecond, 500);
}

// Two refreshes at one clock value (a coarse clock, timer messages that
// came together), or a clock value earlier than the last: no time has
// passed, so no period ends. The figures shown stay, and what was counted
// meanwhile goes into the next period.
TEST(StatusModel, ARefreshWithoutTimePassedEndsNoPeriod) {
    for (const Clock::duration step : {Clock::duration::zero(), Clock::duration(-1ms)}) {
        SCOPED_TRACE(step.count());
        StatusModel model;
        model.Reset({0, 0, 0}, kT0);
        EXPECT_FALSE(model.EndsPeriod(kT0 + step)) << "none ended yet";
        model.EndPeriod({10, 1, 0}, {1, 100, 100}, kT0 + step);
        EXPECT_EQ(At(model, kT0).framesPerSecond, 0);

        model.EndPeriod({1010, 3, 0}, {5, 200, 300}, kT0 + 1s);
        EXPECT_TRUE(model.EndsPeriod(kT0 + 2s));
        EXPECT_FALSE(model.EndsPeriod(kT0 + 1s + step));
        model.EndPeriod({1020, 5, 0}, {2, 100, 100}, kT0 + 1s + step);
        const LiveStatus kept = At(model, kT0 + 1s);
        EXPECT_DOUBLE_EQ(kept.framesPerSecond, 1010) << "the period's figures stay";
        EXPECT_EQ(kept.unstamped, 3u);
        EXPECT_EQ(kept.ages.worstUs, 300);

        model.EndPeriod({2010, 6, 0}, {}, kT0 + 2s);
        EXPECT_DOUBLE_EQ(At(model, kT0 + 2s).framesPerSecond, 1000) << "the 10 frames counted at once are in it";
        EXPECT_EQ(At(model, kT0 + 2s).unstamped, 3u);
    }
}

TEST(StatusModel, UnstampedPublicationsAndAgesArePerPeriod) {
    StatusModel model;
    model.Reset({0, 7, 0}, kT0);
    const std::uint64_t unstamped[] = {7 + 5, 7 + 5, 7 + 12};
    const std::uint64_t perPeriod[] = {5, 0, 7};
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point end = kT0 + (i + 1) * 1s;
        model.EndPeriod({0, unstamped[i], 0}, {static_cast<std::uint64_t>(i), 10 * i, 20 * i}, end);
        const LiveStatus live = At(model, end);
        EXPECT_EQ(live.unstamped, perPeriod[i]) << "period " << i;
        EXPECT_EQ(live.ages.count, static_cast<std::uint64_t>(i)) << "the ages taken for the period";
    }
}

// Another writer is said while its last sign is less than 5 s old, counted
// from the refresh that saw its writes.
TEST(StatusModel, AnotherWriterIsSaidForFiveSecondsAfterItWasLastSeen) {
    StatusModel model;
    model.Reset({0, 0, 0}, kT0);
    EXPECT_FALSE(At(model, kT0).otherWriter);
    model.EndPeriod({}, {}, kT0 + 1s);
    EXPECT_FALSE(At(model, kT0 + 1s).otherWriter) << "never seen";

    const Clock::time_point seen = kT0 + 2s;
    model.EndPeriod({0, 0, 3}, {}, seen);
    const std::pair<Clock::duration, bool> window[] = {
        {0s, true}, {4900ms, true}, {5s - 1ns, true}, {5s, false}, {5100ms, false}, {60s, false},
    };
    for (const auto& [since, said] : window)
        EXPECT_EQ(At(model, seen + since).otherWriter, said) << std::chrono::duration<double>(since).count() << " s";

    // Periods without its writes do not renew it; a new write does.
    model.EndPeriod({0, 0, 3}, {}, seen + 3s);
    EXPECT_FALSE(At(model, seen + 5s).otherWriter);
    model.EndPeriod({0, 0, 4}, {}, seen + 8s);
    EXPECT_TRUE(At(model, seen + 8s).otherWriter) << "seen again";
    EXPECT_TRUE(At(model, seen + 12900ms).otherWriter);
    EXPECT_FALSE(At(model, seen + 13s).otherWriter);

    StatusFacts idle;
    EXPECT_FALSE(model.Status(idle, seen + 8s).otherWriter) << "only while the reader runs";
}

// A clock near its epoch (a machine just booted) does not make a writer
// that was never seen look recent.
TEST(StatusModel, NoWriterIsSaidNearTheClocksEpoch) {
    StatusModel model;
    model.Reset({}, Clock::time_point{});
    model.EndPeriod({}, {}, Clock::time_point{} + 1s);
    EXPECT_FALSE(At(model, Clock::time_point{} + 1s).otherWriter);
}

// The counters only grow while one reader counts: one that is smaller than
// at the period's start wrapped (from near the top of its range) or was
// started afresh (counted from zero). Either way the period says what was
// counted in it, never a figure near 2^64.
TEST(StatusModel, CountersThatWrapOrStartAfreshCountWhatHappenedInThePeriod) {
    struct Case {
        const char* name;
        ReaderCounts start, end;
        double fps;
        std::uint64_t unstamped;
        bool otherWriter;
    };
    const Case cases[] = {
        {"wrapped", {kMax - 9, kMax - 1, kMax}, {990, 3, 0}, 1000, 5, true},
        {"wrapped onto zero", {kMax, kMax, kMax}, {0, 0, 0}, 1, 1, true},
        {"started afresh", {5000, 40, 7}, {300, 2, 0}, 300, 2, false},
        {"started afresh, written again", {5000, 40, 7}, {300, 2, 1}, 300, 2, true},
        {"started afresh at zero", {5000, 40, 7}, {0, 0, 0}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusModel model;
        model.Reset(c.start, kT0);
        model.EndPeriod(c.end, {}, kT0 + 1s);
        const LiveStatus live = At(model, kT0 + 1s);
        EXPECT_DOUBLE_EQ(live.framesPerSecond, c.fps);
        EXPECT_EQ(live.unstamped, c.unstamped);
        EXPECT_EQ(live.otherWriter, c.otherWriter);
    }
}

std::vector<std::string> ItemsAt(const StatusModel& model, const StatusFacts& facts, Clock::time_point now) {
    return LiveStatusItems(model.Status(facts, now));
}

bool Says(const std::vector<std::string>& items, const std::string& text) {
    for (const std::string& item : items)
        if (item == text) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += item + " | ";
    return out;
}

// What the backend tells of the controller, right after "up"; nothing when
// it tells nothing of the kind.
TEST(StatusModel, TheControllerStateAndErrorCountersAreSaidAsTheBackendTellsThem) {
    const struct {
        ControllerState state;
        bool countersKnown;
        std::uint32_t tx, rx;
        const char* said;  // "": no such item
    } cases[] = {
        {ControllerState::unknown, false, 0, 0, ""},
        {ControllerState::errorActive, true, 0, 0, "controller error-active, tx/rx errors 0/0"},
        {ControllerState::errorWarning, true, 96, 3, "controller warning, tx/rx errors 96/3"},
        {ControllerState::errorPassive, false, 0, 0, "controller passive"},
        {ControllerState::busOff, true, 256, 0, "controller bus-off, tx/rx errors 256/0"},
        {ControllerState::stopped, false, 0, 0, "controller stopped"},
        {ControllerState::unknown, true, 5, 7, "tx/rx errors 5/7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        StatusModel model;
        model.Reset({}, kT0);
        StatusFacts facts = Running();
        facts.health.known = true;
        facts.health.up = true;
        facts.health.state = c.state;
        facts.health.errorCountersKnown = c.countersKnown;
        facts.health.txErrors = c.tx;
        facts.health.rxErrors = c.rx;
        const std::vector<std::string> items = ItemsAt(model, facts, kT0);
        ASSERT_GE(items.size(), 2u);
        EXPECT_EQ(items[0], "up");
        if (*c.said != '\0')
            EXPECT_EQ(items[1], c.said);
        else
            EXPECT_EQ(items[1], "0 fps");
        facts.running = false;
        EXPECT_TRUE(ItemsAt(model, facts, kT0).empty()) << "only while the reader runs";
    }
}

// Counted since the reset, as they stood at the last period's end: frames
// not decoded, FD frames on their own, and error frames by each class that
// came; nothing is said of what did not come.
TEST(StatusModel, FramesNotDecodedAndErrorFramesAreThoseSinceTheReset) {
    ReaderCounts start;
    start.notDecoded = 40;
    start.fdNotDecoded = 2;
    start.errorFrames = {0, 0, 0, 0, 0, 9, 1, 0, 0, 0};
    StatusModel model;
    model.Reset(start, kT0);
    const std::vector<std::string> quiet = ItemsAt(model, Running(), kT0);
    EXPECT_EQ(quiet, (std::vector<std::string>{"0 fps", "0 send failures", "batches of 64, 10 ms apart"}))
        << "nothing counted yet";
    StatusFacts immediate = Running();
    immediate.pacing = ReaderPacingKind::immediate;
    EXPECT_EQ(ItemsAt(model, immediate, kT0).back(), "pacing: immediate") << "the reader's pacing as the dialog ran it";

    ReaderCounts end = start;
    end.notDecoded = 41;
    end.fdNotDecoded = 14;
    end.errorFrames = {0, 2, 0, 1, 0, 12, 2, 0, 1, 4};
    model.EndPeriod(end, {}, kT0 + 1s);
    const std::vector<std::string> items = ItemsAt(model, Running(), kT0 + 1s);
    EXPECT_TRUE(Says(items, "1 frame not decoded")) << Joined(items);
    EXPECT_TRUE(Says(items, "12 FD frames not decoded")) << Joined(items);
    EXPECT_TRUE(Says(items, "error frames: 2 lost arbitration, 1 protocol, 3 no ACK, 1 bus off, 1 restarted, 4 other"))
        << Joined(items);

    // A refresh between period ends shows the same; a new reader starts afresh.
    EXPECT_EQ(ItemsAt(model, Running(), kT0 + 1500ms), items);
    model.Reset(end, kT0 + 2s);
    EXPECT_EQ(ItemsAt(model, Running(), kT0 + 2s), quiet);
}

// Stale after the stored silence, counted from the newest input frame, or
// from the reader's start while none came; not before, and not on a clock
// that went back.
TEST(StatusModel, TheInputsAreStaleAfterTheSilenceAndNotBefore) {
    constexpr std::int64_t kStartUs = 1'800'000'000'000'000;
    const struct {
        const char* name;
        std::uint32_t staleAfterMs;
        std::int64_t lastInputAfterStartUs;  // -1: none came
        std::int64_t nowAfterStartUs;
        const char* said;  // "": not stale
    } cases[] = {
        {"none came, just started", 1000, -1, 0, ""},
        {"none came, just short of the silence", 1000, -1, 999'999, ""},
        {"none came, the silence", 1000, -1, 1'000'000, "no input frame for 1.0 s"},
        {"one came, then a short silence", 1000, 500'000, 1'400'000, ""},
        {"one came, then the silence", 1000, 500'000, 1'500'000, "inputs stale for 1.0 s"},
        {"one came, longer ago", 1000, 500'000, 2'900'000, "inputs stale for 2.4 s"},
        {"a shorter silence stored", 250, 100'000, 350'000, "inputs stale for 250 ms"},
        {"a longer silence stored", 5000, 100'000, 4'000'000, ""},
        {"the clock went back", 1000, 5'000'000, 1'000'000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusModel model;
        model.Reset({}, kT0);
        StatusFacts facts = Running();
        facts.staleAfterMs = c.staleAfterMs;
        facts.readerStartUs = kStartUs;
        facts.lastInputUs = c.lastInputAfterStartUs < 0 ? 0 : kStartUs + c.lastInputAfterStartUs;
        facts.nowUs = kStartUs + c.nowAfterStartUs;
        const std::vector<std::string> items = ItemsAt(model, facts, kT0);
        const bool stale = *c.said != '\0';
        if (stale) {
            ASSERT_FALSE(items.empty());
            EXPECT_EQ(items[0], c.said) << "said first: " << Joined(items);
        }
        for (const std::string& item : items) {
            if (stale && item == c.said) continue;
            EXPECT_TRUE(item.find("stale") == std::string::npos && item.find("no input") == std::string::npos) << item;
        }
        facts.running = false;
        EXPECT_TRUE(ItemsAt(model, facts, kT0).empty()) << "only while the reader runs";
    }
}

}  // namespace
