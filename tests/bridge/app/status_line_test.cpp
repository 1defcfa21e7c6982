// The status details as text: packing into lines that fit, what is left to
// the tooltip, the age figures, and the items of the live and failure cases.
// Also the pieces the reader feeds them with: the input-age histogram and
// the watch for another writer of the record.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/input_ages.h"
#include "acquisition/record_watch.h"
#include "app/status_line.h"
#include "shared_record/shared_record.h"

namespace {

using Lines = std::vector<std::string>;

// Items are joined by ", " as long as the line stays within the width; at a line break the
// separator is dropped.
TEST(StatusLines, ItemsArePackedIntoLinesThatFit) {
    struct Case {
        const char* name;
        Lines items;
        std::size_t width;
        Lines lines;
    };
    // "abcde, fghij" is 5 + 2 + 5 = 12 characters: it fits a width of 12 and breaks at 11. At
    // width 9, "one two" stands alone because "three four" would need 10. The ellipsis counts as
    // one character, so "…abc, d" fits in 7 although it is 9 bytes long.
    const Case cases[] = {
        {"nothing", {}, 20, {}},
        {"one line", {"up", "5 fps"}, 20, {"up, 5 fps"}},
        {"exactly the width", {"abcde", "fghij"}, 12, {"abcde, fghij"}},
        {"next item to a new line", {"abcde", "fghij"}, 11, {"abcde", "fghij"}},
        {"a long item broken at spaces", {"up", "one two three four"}, 9, {"up", "one two", "three", "four"}},
        {"a long word keeps its end", {"to /a/very/long/path"}, 6, {"to", "\xE2\x80\xA6/path"}},
        {"characters, not bytes", {"\xE2\x80\xA6" "abc", "d"}, 7, {"\xE2\x80\xA6" "abc, d"}},
        {"empty items skipped", {"", "a", ""}, 5, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lines lines = PackStatusLines(c.items, c.width);
        EXPECT_EQ(lines, c.lines);
    }
}

// LayOutDetails takes the items for the area first and those for the tooltip second. The area
// packs its items into lines; the tooltip gives each item a line of its own.
TEST(StatusLines, TheAreaShowsThreeLinesAndSaysWhenMoreAreInTheTooltip) {
    const std::string line40(40, 'x');
    // The first four items pack to 40 characters; the last has 31, and 40 + 2 + 31 = 73 is too
    // long for one line, so it starts the second.
    const Lines items{"up", "1000 fps", "0 dropped", "0 send failures", "inputs 0.2 ms old, worst 9.8 ms"};
    const StatusArea two = LayOutDetails(items, items);
    EXPECT_EQ(two.shown, "up, 1000 fps, 0 dropped, 0 send failures\ninputs 0.2 ms old, worst 9.8 ms");
    EXPECT_EQ(two.tooltip, "up\n1000 fps\n0 dropped\n0 send failures\ninputs 0.2 ms old, worst 9.8 ms");

    // The third line has room for " …" but not for ", last", which would make 46 characters. The
    // mark shows that something was left out, and the tooltip still has it.
    const StatusArea many = LayOutDetails({line40, line40, line40, "last"}, {line40, line40, line40, "last"});
    EXPECT_EQ(many.shown, line40 + "\n" + line40 + "\n" + line40 + " \xE2\x80\xA6");
    EXPECT_EQ(many.tooltip, line40 + "\n" + line40 + "\n" + line40 + "\nlast");

    // Three lines filled to the limit leave no room to append the mark, so it must replace the
    // last character: kDetailChars - 1 letters and the ellipsis.
    const std::string full(kDetailChars, 'y');
    const StatusArea cut = LayOutDetails({full, full, full, "last"}, {});
    ASSERT_EQ(cut.shown.substr(cut.shown.rfind('\n') + 1), std::string(kDetailChars - 1, 'y') + "\xE2\x80\xA6");
    for (std::size_t i = 0, start = 0; i < 3; ++i) {
        const std::size_t end = cut.shown.find('\n', start);
        // On the last line find gives npos, and substr then stops at the end of the text.
        // CountChars is needed because the ellipsis is three bytes but one character.
        EXPECT_LE(CountChars(cut.shown.substr(start, end - start)), kDetailChars) << "line " << i;
        start = end + 1;
    }
}

TEST(StatusLines, ElidingKeepsTheEndOfAPath) {
    EXPECT_EQ(ElideFront("/short/record.txt", 30), "/short/record.txt");
    // The cut moves on to a slash where there is one: 19 characters would fit after the ellipsis,
    // but they would begin inside "drive-tests", so only the 16 of "/2026/record.txt" are kept.
    // The next path has no slash and keeps exactly three.
    EXPECT_EQ(ElideFront("/home/someone/projects/drive-tests/2026/record.txt", 20), "\xE2\x80\xA6/2026/record.txt");
    EXPECT_EQ(ElideFront("abcdefghij", 4), "\xE2\x80\xA6hij");
    EXPECT_LE(CountChars(ElideFront(std::string(200, '/'), 30)), 30u);
}

TEST(StatusLines, AgesReadAsMillisecondsOrSeconds) {
    // The unit and the decimals are chosen before rounding: 9'999 us is still below 10 ms and
    // reads "10.0 ms", while 10'000 reads "10 ms". Below 50 us a tenth would round to zero, so
    // "<0.1 ms" is said, for negative ages too.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "<0.1 ms"}, {49, "<0.1 ms"}, {50, "0.1 ms"}, {200, "0.2 ms"}, {9'849, "9.8 ms"}, {9'999, "10.0 ms"},
        {10'000, "10 ms"}, {350'400, "350 ms"}, {999'499, "999 ms"}, {2'500'000, "2.5 s"}, {-5, "<0.1 ms"},
    };
    for (const auto& [us, text] : cases) EXPECT_EQ(FormatAge(us), text) << us << " us";
}

TEST(StatusLines, LiveItemsSayTheDeviceTheCountersAndTheNotes) {
    LiveStatus s;
    s.running = true;
    // The device is known but not up, which reads "lost, reopening"; the 123 is its drop count.
    s.health = {true, false, 10, 123, 4};
    // Rounded to a whole number, so 999.6 is expected as "1000 fps".
    s.framesPerSecond = 999.6;
    s.sendFailures = 1;
    s.ages = {10, 200, 9'800};
    s.otherWriter = true;
    s.recordingTo = "/home/someone/a/rather/long/directory/name/record.txt";
    s.recordError = "3 record lines not written, last: No space left on device";
    const Lines items = LiveStatusItems(s);
    // The items are read by index from here on, so a wrong count must end the test first.
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[0], "lost, reopening");
    EXPECT_EQ(items[1], "1000 fps");
    EXPECT_EQ(items[2], "123 dropped");
    EXPECT_EQ(items[3], "1 send failure");
    EXPECT_EQ(items[4], kOtherWriterText);
    EXPECT_EQ(items[5], s.recordError);
    EXPECT_EQ(items[6], "inputs 0.2 ms old, worst 9.8 ms");
    EXPECT_EQ(items[7].rfind("recording to \xE2\x80\xA6/", 0), 0u) << items[7];
    EXPECT_TRUE(items[7].ends_with("/name/record.txt"));
    // The path is shortened so that it fits together with the words before it, not by itself.
    EXPECT_LE(CountChars(items[7]), kDetailChars);
    EXPECT_EQ(LiveStatusItems(s, true)[7], "recording to " + s.recordingTo) << "in full for the tooltip";
    EXPECT_EQ(items[8], "batches of 64, 10 ms apart") << "the reader's pacing, last";
    s.pacing = ReaderPacingKind::immediate;
    EXPECT_EQ(LiveStatusItems(s).back(), "pacing: immediate");

    // A backend that tells nothing of its device: no state, no drop count;
    // frames without reception times say that the age is unknown.
    LiveStatus plain;
    plain.running = true;
    plain.unstamped = 5;
    // With no age counted but publications without a time, the unknown age takes the place of the
    // median and worst figures.
    EXPECT_EQ(LiveStatusItems(plain), (Lines{"0 fps", "0 send failures", "input age unknown (no receive times)", "batches of 64, 10 ms apart"}));

    // A note the device has for the user (a socket's receive buffer smaller
    // than asked) follows its drop count, while it runs.
    LiveStatus warned;
    warned.running = true;
    warned.health = {true, true, 0, 0, 0, "receive buffer 212992 bytes of 4194304 asked"};
    EXPECT_EQ(LiveStatusItems(warned),
              (Lines{"up", "0 fps", "0 dropped", warned.health.warning, "0 send failures", "batches of 64, 10 ms apart"}));
    warned.running = false;
    // The device's warning goes with the reader, unlike the notes and the recorder's items below.
    EXPECT_EQ(LiveStatusItems(warned), Lines{});

    // Not running: only the notes and the recorder.
    LiveStatus idle = s;
    // The copy keeps the recording path, so the note and one item for the recording remain; the
    // error is cleared because it would add an item of its own.
    idle.running = false;
    idle.otherWriter = false;
    idle.notes = {"a note"};
    idle.recordError.clear();
    const Lines idleItems = LiveStatusItems(idle);
    ASSERT_EQ(idleItems.size(), 2u);
    EXPECT_EQ(idleItems[0], "a note");
}

// A profile whose DBC gave warnings: their count after the profile's name,
// running or not, and in the tooltip the first three of them.
TEST(StatusLines, AProfileSaysHowManyWarningsItsDbcGave) {
    LiveStatus s;
    s.profile = "/cars/van/van.profile";
    // The count and the texts are separate fields: five warnings are counted while only three
    // texts are kept, so the count cannot be taken from the list.
    s.profileWarnings = 5;
    s.profileWarningTexts = {"van.dbc:4: one", "van.dbc:9: two", "van.dbc:12: three"};
    EXPECT_EQ(LiveStatusItems(s), (Lines{"profile van.profile", "profile: 5 warnings"}));
    EXPECT_EQ(LiveStatusItems(s, true), (Lines{"profile /cars/van/van.profile", "profile: 5 warnings", "van.dbc:4: one",
                                               "van.dbc:9: two", "van.dbc:12: three"}));
    s.profileWarnings = 1;
    s.profileWarningTexts = {"van.dbc:4: one"};
    s.running = true;
    const Lines items = LiveStatusItems(s);
    ASSERT_GE(items.size(), 2u);
    // With traffic running, the profile's items still come before the frame rate.
    EXPECT_EQ(items[1], "profile: 1 warning");
    s.profileWarnings = 0;
    s.profileWarningTexts.clear();
    EXPECT_EQ(LiveStatusItems(s)[1], "0 fps");
}

// A record cut short by another program is said first after the traffic,
// with what to do, whether or not the reader still runs; the other writer it
// then seems to be (its page reads zeros, not what it left) is not said.
TEST(StatusLines, ARecordCutShortIsSaidWithWhatToDoInsteadOfAnOtherWriter) {
    LiveStatus s;
    s.running = true;
    s.otherWriter = true;
    s.recordCut = true;
    s.notes = {"a note"};
    // otherWriter is set and yet its text is absent: the cut record takes its place.
    EXPECT_EQ(LiveStatusItems(s), (Lines{"0 fps", "0 send failures", "a note", kRecordCutText, kRecordCutAdvice, "batches of 64, 10 ms apart"}));
    s.running = false;
    EXPECT_EQ(LiveStatusItems(s), (Lines{"a note", kRecordCutText, kRecordCutAdvice}));
}

// With nothing tried, the first flag decides between "no CAN adapter found" and no items at all.
// It also adds the advice to pin a device, and the second flag adds the menu hint to that advice.
// The count of channels is given only when more than one was tried.
TEST(StatusLines, AFailedOpenSaysWhatWasTriedAndHowToPinADevice) {
    const std::string chooser = " or \"CAN device\xE2\x80\xA6\" in the context menu";
    const std::string pin = "pin a device with VELMAR_CAN_DEVICE=plugin:interface";
    EXPECT_EQ(OpenFailureItems({}, true, true), (Lines{"no CAN adapter found", pin + chooser}));
    EXPECT_EQ(OpenFailureItems({"socketcan:can0", "peakcan:usb0"}, true, false),
              (Lines{"tried socketcan:can0 (channel 0 of 2)", pin}));
    EXPECT_EQ(OpenFailureItems({"virtualcan:tcp://127.0.0.1:40001/can0"}, true, true),
              (Lines{"tried virtualcan:tcp://127.0.0.1:40001/can0", pin + chooser}));
    EXPECT_EQ(OpenFailureItems({"canlib32 channel 0"}, false, false), (Lines{"tried canlib32 channel 0"}));
    EXPECT_EQ(OpenFailureItems({}, false, false), Lines{}) << "the headline says why (no CAN library)";
}

TEST(InputAges, MedianAndWorstOfWhatWasRecordedSinceTheLastTake) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> ages;
        std::int64_t median;  // within the median's step
        std::int64_t worst;
    };
    // For an even count the lower of the two middle ages is taken: 20, not 25, of 10 to 40. In the
    // negative case the ages become 0, 0 and 5, so the median is 0.
    const Case cases[] = {
        {"one", {200}, 200, 200},
        {"exact below 32 us", {3, 1, 2}, 2, 3},
        {"lower median of an even count", {10, 20, 30, 40}, 20, 40},
        {"a far outlier moves the worst only", {150, 160, 170, 9'800'000}, 160, 9'800'000},
        {"negative counts as zero", {-40, -1, 5}, 0, 5},
        {"beyond the top step", {std::int64_t{1} << 40}, std::int64_t{1} << 40, std::int64_t{1} << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputAges ages;
        for (std::int64_t a : c.ages) ages.Record(a);
        const InputAges::Summary s = ages.Take();
        EXPECT_EQ(s.count, c.ages.size());
        EXPECT_EQ(s.worstUs, c.worst);
        // The median is known only to the step it fell into, a sixteenth of its value at most: 160
        // may be off by 10 us, small values by 1 us. The worst is compared exactly.
        const std::int64_t tolerance = std::max<std::int64_t>(1, c.median / 16);
        EXPECT_NEAR(static_cast<double>(s.medianUs), static_cast<double>(c.median), static_cast<double>(tolerance));
        // Holds although the median is only a step's figure: with a single age, it must not come
        // out above that age.
        EXPECT_LE(s.medianUs, s.worstUs);
        EXPECT_EQ(ages.Take().count, 0u) << "a take starts afresh";
    }
}

TEST(InputAges, EveryAgeFallsIntoTheStepThatHoldsIt) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) {
        // Shifting by 28 to 63 bits spreads the ages over all magnitudes, from 0 or 1 up to just
        // under 2^36 us, and keeps them non-negative after the cast. The fixed seed gives the same
        // ages in each run.
        const std::int64_t age = static_cast<std::int64_t>(random() >> (28 + random() % 36));
        const std::size_t b = InputAges::BucketOf(age);
        ASSERT_LT(b, InputAges::kBuckets);
        // The last step has no upper end, so only its start is checked.
        if (b == InputAges::kBuckets - 1 && age >= InputAges::BucketStart(b)) continue;
        ASSERT_GE(age, InputAges::BucketStart(b)) << age;
        ASSERT_LT(age, InputAges::BucketStart(b) + InputAges::BucketWidth(b)) << age;
        // A step is at most a sixteenth of its start wide, and 1 us wide where the start is below
        // 32. The tolerance of the median test above rests on this.
        ASSERT_LE(InputAges::BucketWidth(b) * 16, std::max<std::int64_t>(16, InputAges::BucketStart(b))) << age;
    }
}

// The reader records while the UI thread takes: nothing is lost or counted
// twice (and under TSan, nothing races).
TEST(InputAges, TakesWhileRecordingLoseNothing) {
    InputAges ages;
    constexpr int kAges = 200000;
    std::uint64_t taken = 0;
    std::int64_t worst = 0;
    std::thread reader([&] {
        for (int i = 0; i < kAges; ++i) ages.Record(i % 5000);
    });
    for (int i = 0; i < 200; ++i) {
        const InputAges::Summary s = ages.Take();
        taken += s.count;
        // The worst of a take without ages says nothing, so it is passed over.
        if (s.count > 0) worst = std::max(worst, s.worstUs);
        std::this_thread::yield();
    }
    reader.join();
    // Must come after the join: ages recorded after the loop's last take are still waiting here,
    // and without them the total would fall short.
    const InputAges::Summary last = ages.Take();
    taken += last.count;
    EXPECT_EQ(taken, static_cast<std::uint64_t>(kAges));
    // 200000 ages are 40 full rounds of 0 to 4999, so 4999 is certain to be among them and must
    // turn up in one of the takes.
    EXPECT_EQ(std::max(worst, last.worstUs), 4999);
}

TEST(RecordWatch, SeesOnlyWhatSomebodyElseWrote) {
    TShareMsg record{};
    RecordWatch watch;
    EXPECT_FALSE(watch.ChangedByOthers(&record)) << "nothing remembered yet";
    PublishDrivingInputs(&record, 390, 1.5f, 30);
    // Remember has to follow the program's own write; otherwise that write would be taken for
    // somebody else's.
    watch.Remember(&record);
    EXPECT_FALSE(watch.ChangedByOthers(&record));

    PublishDrivingInputs(&record, -390, 0, 0);  // another writer
    EXPECT_TRUE(watch.ChangedByOthers(&record));
    // Takes the foreign contents as the new state to compare with, so the same change is not
    // reported again.
    watch.Remember(&record);
    EXPECT_FALSE(watch.ChangedByOthers(&record));

    TShareMsg other{};
    // The zeroed record differs from what was remembered, yet no change is reported, because it
    // lies at another address.
    EXPECT_FALSE(watch.ChangedByOthers(&other)) << "another view is not compared";

    // Bit for bit: a NaN left there is the same NaN, a -0 is not a +0.
    share_msg::StoreField(record.SteeringAngle, std::numeric_limits<float>::quiet_NaN());
    // Compared as floats, a NaN is unequal even to itself and would be reported each time; -0 and
    // +0 would be equal, and the write below would be missed.
    watch.Remember(&record);
    EXPECT_FALSE(watch.ChangedByOthers(&record));
    share_msg::StoreField(record.GasPedal, -0.0f);
    EXPECT_TRUE(watch.ChangedByOthers(&record));
}

}  // namespace
