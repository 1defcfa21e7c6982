#include "app/signal_labels.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026
constexpr int kEllipsisWidth = 7;
constexpr int kSpaceWidth = 2;

// One character of a UTF-8 text: its bytes and estimated width.
struct Char {
    std::string bytes;
    int width;
};

int CodePointWidth(char32_t c) {
    if (c < 0x80) {
        switch (c) {
        case ' ': case '.': case ',': case ':': case ';': case '\'': case '|': case '!': case '[': case ']':
        case '(': case ')': case '/': case '\\': case '-': case 'i': case 'j': case 'l': case 'f': case 't':
        case 'I':
            return 2;
        case 'r':
            return 3;
        case 'm': case 'w': case 'M': case 'W': case '%': case '@':
            return 6;
        default:
            return c >= 'A' && c <= 'Z' ? 5 : 4;
        }
    }
    if (c == 0xB0 || c == 0xB5 || c == 0xB9 || c == 0xB2 || c == 0xB3) return 3;  // ° µ ¹ ² ³
    if (c == 0x2026) return kEllipsisWidth;
    return c >= 0x2E80 ? 8 : 5;  // ideographs are about two averages wide
}

std::vector<Char> Chars(const std::string& text) {
    std::vector<Char> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        n = std::min(n, text.size() - i);
        char32_t c = n == 1 ? lead : lead & (0x3F >> (n - 1));
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back({text.substr(i, n), CodePointWidth(c)});
        i += n;
    }
    return out;
}

int Width(const std::vector<Char>& chars, std::size_t from, std::size_t to) {
    int w = 0;
    for (std::size_t i = from; i < to; ++i) w += chars[i].width;
    return w;
}

std::string Join(const std::vector<Char>& chars, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += chars[i].bytes;
    return s;
}

// The ways `text` fits `room`, the preferred first: whole; else its start
// and end about evenly around "…"; then with more of its end, then more of
// its start. At least "…" alone.
std::vector<std::string> Shortenings(const std::string& text, int room) {
    const std::vector<Char> c = Chars(text);
    const std::size_t n = c.size();
    if (Width(c, 0, n) <= room) return {text};
    struct Cut {
        std::size_t start, end;
    };
    std::vector<Cut> cuts;  // by start length, each with the longest end that fits
    const int avail = room - kEllipsisWidth;
    int startWidth = 0;
    for (std::size_t k = 0; k < n && startWidth <= avail; startWidth += c[k].width, ++k) {
        std::size_t m = 0;
        int endWidth = 0;
        while (k + m + 1 < n && startWidth + endWidth + c[n - 1 - m].width <= avail) endWidth += c[n - 1 - m++].width;
        cuts.push_back({k, m});
    }
    if (cuts.empty()) return {kEllipsis};
    // The even one: the longest start not longer than its end (names of
    // one device tend to share their start, so the end has the odd one).
    std::size_t even = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i)
        if (cuts[i].start <= cuts[i].end) even = i;
    std::vector<std::string> out;
    const auto add = [&](const Cut& cut) {
        out.push_back(Join(c, 0, cut.start) + kEllipsis + Join(c, n - cut.end, n));
    };
    for (std::size_t i = even + 1; i-- > 0;) add(cuts[i]);
    for (std::size_t i = even + 1; i < cuts.size(); ++i) add(cuts[i]);
    return out;
}

// Pieces of `text` around its character `at`, within `room`, with "…" on
// the side(s) cut off. The k-th piece of two names starts at the same
// character, so that two names that differ at `at` give pieces that differ;
// the first has about as much before `at` as after it.
std::vector<std::string> PiecesAround(const std::string& text, std::size_t at, int room) {
    const std::vector<Char> c = Chars(text);
    std::vector<std::string> out;
    if (c.empty()) return out;
    // A name that is the other's start: its end, against the other's going on.
    at = std::min(at, c.size() - 1);
    const std::size_t half = static_cast<std::size_t>(std::max(0, room - 2 * kEllipsisWidth) / 8);
    for (std::size_t step = 0; step <= 2 * at + 1; ++step) {
        // half, half + 1, half - 1, half + 2, ... characters before `at`
        const std::size_t off = (step + 1) / 2;
        if (step % 2 == 1 ? half + off > at : off > half) continue;
        const std::size_t back = step % 2 == 1 ? half + off : half - off;
        if (back > at) continue;
        const std::size_t from = at - back;
        const int lead = from > 0 ? kEllipsisWidth : 0;
        std::size_t to = from;
        while (to < c.size() && lead + Width(c, from, to + 1) + (to + 1 < c.size() ? kEllipsisWidth : 0) <= room) ++to;
        if (to <= at) continue;  // the piece does not reach `at`
        out.push_back((from > 0 ? kEllipsis : "") + Join(c, from, to) + (to < c.size() ? kEllipsis : ""));
    }
    return out;
}

std::string Bracketed(const std::string& unit, int room) {
    if (unit.empty()) return std::string();
    return "[" + Shortenings(unit, room - 2 * CodePointWidth('[')).front() + "]";
}

// How one label is laid out: its lines around the name, and the room the
// name has.
struct Layout {
    std::string before;  // up to the name
    std::string after;   // after it
    int room = 0;
};

Layout LayOut(const LabelSource& s, const std::string& name) {
    const int w = s.width;
    Layout l;
    if (!s.role.empty()) {
        // The role first; its unit beside it where both fit, else after the
        // name on the second line.
        const std::string unit = Bracketed(s.unit, w * 3 / 5);
        const std::string first = unit.empty() ? s.role : s.role + " " + unit;
        if (TextWidth(first) <= w || unit.empty()) {
            l.before = first + "\n";
            l.room = w;
        } else {
            l.before = s.role + "\n";
            l.after = " " + unit;
            l.room = w - TextWidth(l.after);
        }
        return l;
    }
    // A record signal: the name and unit on one line where they fit, else
    // the unit on a line of its own.
    const std::string unit = Bracketed(s.unit, w);
    if (unit.empty()) {
        l.room = w;
    } else if (TextWidth(name) + kSpaceWidth + TextWidth(unit) <= w) {
        l.after = " " + unit;
        l.room = w;
    } else {
        l.after = "\n" + unit;
        l.room = w;
    }
    return l;
}

std::size_t FirstDifference(const std::string& a, const std::string& b) {
    const std::vector<Char> x = Chars(a), y = Chars(b);
    std::size_t i = 0;
    while (i < x.size() && i < y.size() && x[i].bytes == y[i].bytes) ++i;
    return i;
}

}  // namespace

int TextWidth(const std::string& text) {
    const std::vector<Char> c = Chars(text);
    int w = 0;
    for (const Char& ch : c) w += ch.bytes == "\n" ? 0 : ch.width;
    return w;
}

std::vector<std::string> MakeSignalLabels(const std::vector<LabelSource>& sources) {
    const std::size_t n = sources.size();
    // The name each label shows: Message.Signal where another field shows
    // a signal of that name from another message.
    std::vector<std::string> names(n);
    for (std::size_t i = 0; i < n; ++i) {
        names[i] = sources[i].signal;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i && sources[j].signal == sources[i].signal && sources[j].message != sources[i].message)
                names[i] = sources[i].message + "." + sources[i].signal;
    }
    std::vector<Layout> layouts(n);
    std::vector<std::vector<std::string>> ways(n);
    std::vector<std::size_t> pick(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (sources[i].signal.empty()) continue;
        layouts[i] = LayOut(sources[i], names[i]);
        ways[i] = Shortenings(names[i], layouts[i].room);
    }
    const auto label = [&](std::size_t i) {
        if (sources[i].signal.empty()) return std::string();
        return layouts[i].before + ways[i][std::min(pick[i], ways[i].size() - 1)] + layouts[i].after;
    };
    // Two different signals whose labels read alike: try the next ways of
    // shortening for both, together, until they differ; past the last, the
    // pieces around where their names first differ.
    const auto same = [&](std::size_t i, std::size_t j) {
        return !sources[i].signal.empty() && label(i) == label(j) &&
               (sources[i].message != sources[j].message || sources[i].signal != sources[j].signal);
    };
    // A pair set apart may now read as a third: a few rounds settle it.
    for (std::size_t round = 0; round < n; ++round) {
        bool alike = false;
        for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (!same(i, j)) continue;
            alike = true;
            const std::size_t from = std::max(pick[i], pick[j]);
            const std::size_t last = std::max(ways[i].size(), ways[j].size());
            bool apart = false;
            for (std::size_t k = from + 1; k < last && !apart; ++k) {
                pick[i] = pick[j] = k;
                apart = !same(i, j);
            }
            if (apart) continue;
            const std::size_t at = FirstDifference(names[i], names[j]);
            const std::vector<std::string> a = PiecesAround(names[i], at, layouts[i].room);
            const std::vector<std::string> b = PiecesAround(names[j], at, layouts[j].room);
            for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
                ways[i] = {a[k]};
                ways[j] = {b[k]};
                pick[i] = pick[j] = 0;
                if (!same(i, j)) break;
            }
        }
        }
        if (!alike) break;
    }
    std::vector<std::string> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = label(i);
    return out;
}
