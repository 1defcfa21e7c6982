/*
 * Checks and splits lines of text without copying the values, and turns clocks into a running
 * time. ReadCaptureHeader yields the shape that ReadRecordLine then holds every capture row to.
 * The clock of an accepted line goes to SessionAxis::Place, which compares it with the line
 * before, so lines must be placed in file order.
 */
#include "record_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// -?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)? or -?(inf|nan)
bool IsNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    const std::string_view rest = s.substr(i);
    if (rest == "inf" || rest == "nan") return true;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
    // not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const std::size_t from = i;
        while (i < s.size() && IsDigit(s[i])) ++i;
        if (i == from) return false;
    }
    return i == s.size();
}

// -?[0-9]+(\.[0-9]+)?
bool IsStamp(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    const std::size_t from = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == from) return false;
    if (i < s.size() && s[i] == '.') {
        const std::size_t point = ++i;
        while (i < s.size() && IsDigit(s[i])) ++i;
        if (i == point) return false;
    }
    return i == s.size();
}

// Digits into a number, capped far above any field's limit.
bool ReadField(std::string_view s, int& out) {
    if (s.empty()) return false;
    long v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        // Capping at each step keeps a digit string of whatever length from overflowing, while the
        // result still fails the range checks in ReadRecordLine.
        v = std::min(v * 10 + (c - '0'), 1'000'000L);
    }
    out = static_cast<int>(v);
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool IsCaptureHeader(std::string_view firstLine) { return firstLine.starts_with("time,id,"); }

bool ReadCaptureHeader(std::string_view header, CsvShape& shape, std::vector<std::string>& names) {
    if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
    constexpr std::string_view kDecoder =
        "time,id,steering,palstance,throttle,brake,signal268a,signal268b,signal3B6,signal260,signal605a,signal605b,"
        "signal601a,signal601b";
    names.clear();
    // names stays empty for this header, which is how a caller tells it from a profile's.
    if (header == kDecoder) {
        shape = {};
        return true;
    }
    if (!IsCaptureHeader(header)) return false;
    // 8 is the length of "time,id,", so the search starts at the first name.
    std::size_t from = 8;
    for (;;) {
        const std::size_t comma = header.find(',', from);
        const std::string_view name = header.substr(from, comma == header.npos ? header.npos : comma - from);
        // A trailing or doubled comma makes an empty name and refuses the header, as does a
        // thirteenth name.
        if (name.empty() || names.size() == kRecordValues) return false;
        names.emplace_back(name);
        if (comma == header.npos) break;
        from = comma + 1;
    }
    shape = {names.size(), true};
    return true;
}

double TokenValue(std::string_view token) {
    double v = 0;
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, v);
    // On a range error from_chars leaves v unchanged, so v counts only when the whole token was
    // read without one.
    if (ec == std::errc() && ptr == end) return v;
    // Beyond a double's range: strtod's infinity or zero.
    return std::strtod(std::string(token).c_str(), nullptr);
}

// Fills out as it goes, so after false its fields may be a mix of this line and an earlier one.
bool ReadRecordLine(std::string_view line, bool capture, RecordLine& out, const CsvShape& shape) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (capture) {
        // Columns the capture lacks must not keep views from an earlier line.
        for (std::size_t i = shape.values; i < kRecordValues; ++i) out.values[i] = "nan";
        std::size_t field = 0;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = line.find(',', from);
            std::string_view f = line.substr(from, comma == std::string_view::npos ? line.npos : comma - from);
            if (field == 0) {
                if (!IsStamp(f)) return false;
                out.stamp = f;
            } else if (field >= 2) {
                // Checked before the store, so a surplus cell never indexes past the values. Field
                // 1, the id, is skipped without a check.
                if (field >= 2 + shape.values) return false;
                if (f.empty() && shape.emptyCells) f = "nan";
                else if (!IsNumber(f)) return false;
                out.values[field - 2] = f;
            }
            ++field;
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        // Refuses rows with too few cells, such as one cut off at the end of a file.
        if (field != 2 + shape.values) return false;
        out.clock = TokenValue(out.stamp);
        return true;
    }
    std::size_t field = 0;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size()) break;
        const std::size_t from = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        const std::string_view f = line.substr(from, i - from);
        if (field == 0) {
            std::size_t at = 0;
            for (int k = 0; k < 4; ++k) {
                // The fourth part takes all that is left, so in "1:2:3:4:5" it is "4:5", which
                // ReadField refuses for its colon.
                const std::size_t colon = k < 3 ? f.find(':', at) : f.size();
                if (colon == std::string_view::npos || !ReadField(f.substr(at, colon - at), out.hms[k])) return false;
                at = colon + 1;
            }
            // Second 60 is let through, as a leap second is written.
            if (out.hms[0] > 23 || out.hms[1] > 59 || out.hms[2] > 60 || out.hms[3] > 999) return false;
        } else {
            // Field 0 is the time, so values are fields 1 to 12 and a thirteenth is refused before
            // it is stored.
            if (field > kRecordValues || !IsNumber(f)) return false;
            out.values[field - 1] = f;
        }
        ++field;
    }
    if (field != 1 + kRecordValues) return false;
    out.clock = out.hms[0] * 3600.0 + out.hms[1] * 60.0 + out.hms[2] + out.hms[3] / 1000.0;
    return true;
}

std::string LineLabel(const RecordLine& line, bool capture) {
    if (capture) return std::string(line.stamp);
    char label[32];
    // Pads all but the hour: 9, 5, 3, 7 becomes "9:05:03.007".
    std::snprintf(label, sizeof label, "%d:%02d:%02d.%03d", line.hms[0], line.hms[1], line.hms[2], line.hms[3]);
    return label;
}

bool SessionAxis::Place(double clock, bool capture) {
    if (!started_) {
        started_ = true;
        day_ = 0;
        t_ = clock;
        return true;
    }
    double delta = clock + day_ - t_;
    // From 86390 to 5 the delta is -86385; a day added makes it 15, within the minute, so the
    // session goes on at 86405. Captures skip this, and any step back starts a session.
    if (!capture && delta < 0 && delta + 86400 <= 60) {
        day_ += 86400;
        delta += 86400;
    }
    // A gap of exactly 60 s still continues the session. On a new one Time() restarts at the
    // line's own clock, so a caller subtracts the session's first Time() to count from zero.
    if (delta < 0 || delta > 60) {
        day_ = 0;
        t_ = clock;
        return true;
    }
    t_ = clock + day_;
    return false;
}

bool ReadRecordHeader(std::string_view line, RecordHeader& out) {
    constexpr std::string_view kLead = "# profile ";
    if (line.substr(0, kLead.size()) != kLead) return false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line.remove_prefix(kLead.size());
    const std::size_t colon = line.find(": time");
    if (colon == std::string_view::npos || colon == 0) return false;
    // Gathered apart, so out is untouched unless the whole header is valid.
    RecordHeader h;
    h.profile = std::string(line.substr(0, colon));
    // Skips the 6 characters of ": time", leaving the column tokens.
    line.remove_prefix(colon + 6);
    std::size_t column = 0;
    while (true) {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty()) break;
        const std::size_t end = line.find(' ');
        const std::string_view token = line.substr(0, end);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
        // Too many columns are refused here before indexing, too few after the loop.
        if (column == kRecordValues) return false;
        if (token != "-") {
            const std::size_t bracket = token.find('[');
            // "Msg.Speed[km/h]" gives the name "Msg.Speed" and the unit "km/h". Without a bracket
            // the whole token is the name, and for "-" both stay empty.
            h.names[column] = std::string(token.substr(0, bracket));
            if (bracket != std::string_view::npos && token.back() == ']')
                h.units[column] = std::string(token.substr(bracket + 1, token.size() - bracket - 2));
        }
        ++column;
    }
    if (column != kRecordValues) return false;
    out = std::move(h);
    return true;
}
