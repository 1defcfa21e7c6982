/*
 * Turns a snapshot of plain values into short text items and fits such items into the few lines of
 * a dialog area. LiveStatusItems and OpenFailureItems build lists of items; PackStatusLines joins
 * or breaks items into lines; LayOutDetails packs one list for the area and strings a second,
 * unshortened one together for the tooltip. Each function works on its arguments alone, with no
 * state kept between calls. Limits are in characters while strings are cut by bytes, so CountChars
 * and ByteOfChar translate between the two.
 */
#include "app/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "acquisition/can_reader.h"

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

// In UTF-8 the bytes after a character's first have 10 as their top two bits. Passing over them
// counts characters: the ellipsis is three bytes but one character.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string Count(std::uint64_t n, const char* what) { return std::to_string(n) + " " + what; }

// "controller passive, tx/rx errors 130/0"; "" when the backend tells neither.
std::string ControllerItem(const ChannelHealth& h) {
    std::string item;
    if (h.state != ControllerState::unknown) {
        item = "controller ";
        item += ControllerStateText(h.state);
    }
    // State and counters are known independently, so either half can stand alone and the comma
    // comes only between two.
    if (h.errorCountersKnown) {
        if (!item.empty()) item += ", ";
        item += "tx/rx errors " + std::to_string(h.txErrors) + "/" + std::to_string(h.rxErrors);
    }
    return item;
}

// "error frames: 3 no ACK, 1 bus off": the classes that came; "" for none.
std::string ErrorFramesItem(const ErrorClassCounts& counts) {
    const std::string classes = ErrorClassCountsText(counts);
    return classes.empty() ? classes : "error frames: " + classes;
}

// Position of the first byte after `chars` characters.
std::size_t ByteOfChar(const std::string& text, std::size_t chars) {
    // Returns only at a character's first byte, so a cut there never splits a character. A text of
    // `chars` characters or fewer gives its size, and substr then takes it whole.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuation(text[i])) continue;
        if (seen == chars) return i;
        ++seen;
    }
    return text.size();
}

}  // namespace

std::size_t CountChars(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += IsContinuation(c) ? 0 : 1;
    return n;
}

std::string ElideFront(const std::string& text, std::size_t max) {
    const std::size_t n = CountChars(text);
    if (n <= max) return text;
    if (max == 0) return std::string();
    // One of the `max` characters goes to the ellipsis. With max 10, "/home/u/rec/a.csv" (17
    // characters) leaves the 9 of "rec/a.csv", and the cut at the slash then makes it "…/a.csv".
    std::string tail = text.substr(ByteOfChar(text, n - (max - 1)));
    // Start at a directory boundary where the tail holds one.
    if (const std::size_t slash = tail.find('/'); slash != std::string::npos && slash + 1 < tail.size())
        tail.erase(0, slash);
    return kEllipsis + tail;
}

std::string FormatAge(std::int64_t us) {
    char text[32];
    if (us < 0) us = 0;
    // From 50 us on one decimal rounds to at least 0.1; below that it would read 0.0 ms.
    if (us < 50) return "<0.1 ms";
    // One decimal under 10 ms, then whole milliseconds rounded to the nearest: 12'500 us gives
    // (12500 + 500) / 1000 = 13 ms.
    if (us < 10'000)
        std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
    else if (us < 1'000'000)
        std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>((us + 500) / 1000));
    else
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(us) / 1e6);
    return text;
}

namespace {

// "profile: 3 warnings", and in full the first of them.
void ProfileWarningItems(const LiveStatus& s, bool full, std::vector<std::string>& items) {
    if (s.profileWarnings == 0) return;
    items.push_back("profile: " + std::to_string(s.profileWarnings) + (s.profileWarnings == 1 ? " warning" : " warnings"));
    if (full) items.insert(items.end(), s.profileWarningTexts.begin(), s.profileWarningTexts.end());
}

}  // namespace

// The order of the pushes decides what is seen: the area shows only the first lines, so the later
// an item is pushed, the sooner it is left to the tooltip. Helpers may push an empty string, which
// the last step removes.
std::vector<std::string> LiveStatusItems(const LiveStatus& s, bool full) {
    std::vector<std::string> items;
    if (!s.profile.empty()) {
        const std::size_t slash = s.profile.find_last_of("/\\");
        items.push_back("profile " + (full || slash == std::string::npos ? s.profile : s.profile.substr(slash + 1)));
        ProfileWarningItems(s, full, items);
    }
    if (s.running) {
        // Without a known health the link state, controller, dropped count and backend warning are
        // left out, rather than told from default values.
        if (s.health.known) items.push_back(s.health.up ? "up" : "lost, reopening");
        if (s.health.known) items.push_back(ControllerItem(s.health));
        // -1 is the mark for inputs that are not stale, so 0 already counts as stale.
        if (s.staleForUs >= 0)
            items.push_back((s.inputsSeen ? "inputs stale for " : "no input frame for ") + FormatAge(s.staleForUs));
        items.push_back(std::to_string(static_cast<long long>(std::llround(s.framesPerSecond))) + " fps");
        if (s.health.known) items.push_back(Count(s.health.dropped, "dropped"));
        if (s.health.known && !s.health.warning.empty()) items.push_back(s.health.warning);
        items.push_back(Count(s.sendFailures, s.sendFailures == 1 ? "send failure" : "send failures"));
        if (s.notDecoded > 0)
            items.push_back(Count(s.notDecoded, s.notDecoded == 1 ? "frame not decoded" : "frames not decoded"));
        if (s.fdNotDecoded > 0)
            items.push_back(
                Count(s.fdNotDecoded, s.fdNotDecoded == 1 ? "FD frame not decoded" : "FD frames not decoded"));
        items.push_back(ErrorFramesItem(s.errorFrames));
        if (s.valuesNotFinite != 0)
            items.push_back(Count(s.valuesNotFinite, s.valuesNotFinite == 1 ? "value NaN or infinite, not taken"
                                                                             : "values NaN or infinite, not taken"));
    }
    items.insert(items.end(), s.notes.begin(), s.notes.end());
    // A cut record takes the place of the other writer's item, as its own text already speaks of
    // another program.
    if (s.recordCut) {
        items.push_back(kRecordCutText);
        items.push_back(kRecordCutAdvice);
    } else if (s.otherWriter) {
        items.push_back(kOtherWriterText);
    }
    if (!s.recordError.empty()) items.push_back(s.recordError);
    // One measured age in the period is enough to show median and worst; missing receive times are
    // said only when no age was measured.
    if (s.running && s.ages.count > 0)
        items.push_back("inputs " + FormatAge(s.ages.medianUs) + " old, worst " + FormatAge(s.ages.worstUs));
    else if (s.running && s.unstamped > 0)
        items.push_back("input age unknown (no receive times)");
    if (!s.recordingTo.empty()) {
        const std::string lead = "recording to ";
        // The lead takes 13 of the line's 44 characters, which leaves the path 31, so the whole
        // item fits on one line and is never broken at a space.
        items.push_back(lead + (full ? s.recordingTo : ElideFront(s.recordingTo, kDetailChars - lead.size())));
    }
    // Last: how the reader takes frames, as long as it runs.
    if (s.running)
        items.push_back(s.pacing == ReaderPacingKind::immediate
                            ? std::string("pacing: immediate")
                            : "batches of " + std::to_string(kReaderBatch) + ", " + std::to_string(kReaderPauseMs) +
                                  " ms apart");
    // Items with nothing to say are left out.
    items.erase(std::remove(items.begin(), items.end(), std::string()), items.end());
    return items;
}

std::vector<std::string> OpenFailureItems(const std::vector<std::string>& candidates, bool pinnable,
                                          bool chooserEntry) {
    // With no candidates and a backend that cannot be pinned the list stays empty.
    std::vector<std::string> items;
    if (candidates.empty()) {
        // A backend that cannot be pinned and names no device has said why
        // in the headline (a missing CAN library).
        if (pinnable) items.push_back("no CAN adapter found");
    } else {
        std::string tried = "tried " + candidates.front();
        if (candidates.size() > 1) tried += " (channel 0 of " + std::to_string(candidates.size()) + ")";
        items.push_back(tried);
    }
    if (pinnable) {
        std::string pin = "pin a device with VELMAR_CAN_DEVICE=plugin:interface";
        if (chooserEntry) pin += " or \"CAN device" + std::string(kEllipsis) + "\" in the context menu";
        items.push_back(pin);
    }
    return items;
}

std::vector<std::string> PackStatusLines(const std::vector<std::string>& items, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&] {
        if (!line.empty()) lines.push_back(line);
        line.clear();
    };
    for (const std::string& item : items) {
        if (item.empty()) continue;
        // The comma and space count towards the width, so an item that fits alone may still have
        // to start a new line.
        const std::string joined = line.empty() ? item : line + ", " + item;
        if (CountChars(joined) <= width) {
            line = joined;
            continue;
        }
        flush();
        // An item wider than a line is broken at its last space that fits;
        // a word wider than a line keeps its end.
        std::string rest;
        // Rebuilds the item word by word with each word cut to `width`. After this a text wider
        // than a line must have a space among its first width + 1 characters, which the breaking
        // loop below relies on.
        for (std::size_t start = 0; start <= item.size();) {
            std::size_t end = item.find(' ', start);
            if (end == std::string::npos) end = item.size();
            if (!rest.empty()) rest += ' ';
            rest += ElideFront(item.substr(start, end - start), width);
            start = end + 1;
        }
        while (CountChars(rest) > width) {
            // The search takes in the character just after a full line, since a space there is
            // dropped and costs no room: with width 9, "lost data now" breaks at its tenth
            // character and gives "lost data".
            const std::size_t limit = ByteOfChar(rest, width + 1);
            const std::size_t space = rest.rfind(' ', limit - 1);
            if (space == std::string::npos) break;
            lines.push_back(rest.substr(0, space));
            rest.erase(0, space + 1);
        }
        // The remainder stays open, so the next item may still join it on the same line.
        line = rest;
    }
    flush();
    return lines;
}

StatusArea LayOutDetails(const std::vector<std::string>& items, const std::vector<std::string>& fullItems) {
    const std::vector<std::string> lines = PackStatusLines(items, kDetailChars);
    StatusArea area;
    for (const std::string& item : fullItems) {
        if (item.empty()) continue;
        if (!area.tooltip.empty()) area.tooltip += '\n';
        area.tooltip += item;
    }
    // Only `items` decides how many lines there are and whether the last one is marked;
    // `fullItems` goes to the tooltip alone.
    for (std::size_t i = 0; i < lines.size() && i < kDetailLines; ++i) {
        if (i > 0) area.shown += '\n';
        if (i + 1 == kDetailLines && lines.size() > kDetailLines) {
            // The last line shown says that more follows in the tooltip.
            const std::string& l = lines[i];
            // A space and the ellipsis need 2 characters, so a line of up to 42 keeps its text and
            // gets both. A line of 43 gets the ellipsis without the space, and one of 44 gives up
            // its last character for it.
            area.shown += CountChars(l) + 2 <= kDetailChars ? l + " " + kEllipsis
                                                            : l.substr(0, ByteOfChar(l, kDetailChars - 1)) + kEllipsis;
        } else {
            area.shown += lines[i];
        }
    }
    return area;
}
