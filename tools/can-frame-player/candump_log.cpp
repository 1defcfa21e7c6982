/*
 * Turns one line of a candump log into a LogFrame and back. ParseCandumpLine takes the tokens off
 * the line from left to right and hands them to ParseTime, ParseId and ParseData. ParseId must
 * come before ParseData: it sets the frame kind in the flags, and the data parsers test those
 * flags and add to them. Each parser reports failure by returning false with the reason in
 * `error`, leaving the output partly filled. FormatCandumpLine works the other way from flags,
 * length and bytes, and has no error path.
 */
#include "candump_log.h"

#include <cstdio>

namespace {

constexpr std::uint32_t kMaxErrorId = ErrorFrameId(kMaxExtendedId);  // bits 30 and 31 are no frame's
// With 12 digits of seconds the microseconds stay below 10^18, which fits std::int64_t, so
// ParseTime needs no overflow check.
constexpr std::size_t kMaxSecondsDigits = 12;
constexpr std::size_t kMaxFractionDigits = 9;
// The bits of an FD line's flags digit (struct canfd_frame's flags).
constexpr int kCandumpFdBrs = 0x1;
constexpr int kCandumpFdEsi = 0x2;
constexpr int kCandumpFdFdf = 0x4;  // CANFD_FDF: set on every FD frame a current kernel hands out

// Callers must test for -1 before converting the result to an unsigned type.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// A token as a message shows it: the start of a long one, and its length.
std::string Shown(std::string_view token) {
    constexpr std::size_t kShownChars = 32;
    if (token.size() <= kShownChars) return std::string(token);
    // A token of 40 characters is shown as its first 32 followed by "... (40 characters)".
    return std::string(token.substr(0, kShownChars)) + "... (" + std::to_string(token.size()) + " characters)";
}

// Splits off the next token separated by spaces or tabs.
std::string_view NextToken(std::string_view& rest) {
    // `rest` ends up just behind the token. When only blanks are left the token is empty, and
    // further calls keep returning empty ones, which is how ParseCandumpLine notices absent
    // fields.
    std::size_t i = 0;
    while (i < rest.size() && IsSpace(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !IsSpace(rest[j])) ++j;
    std::string_view token = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return token;
}

// Works in integers throughout, so no digit is lost to rounding: (1436509052.249713) becomes
// 1436509052249713.
bool ParseTime(std::string_view text, std::int64_t& us, std::string& error) {
    // The size test comes first because front() and back() need a non-empty view; it also rejects
    // "()".
    if (text.size() < 3 || text.front() != '(' || text.back() != ')') {
        error = "expected a time stamp like (1436509052.249713) at the start of the line";
        return false;
    }
    text = text.substr(1, text.size() - 2);
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    // Without a dot, dot + 1 would wrap round to 0 and the whole text would pass as the fraction.
    // A second dot stays in the fraction and fails the digit check below.
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() || whole.size() > kMaxSecondsDigits || dot == std::string_view::npos || fraction.empty() ||
        fraction.size() > kMaxFractionDigits) {
        error = "time stamp '(" + Shown(text) + ")' is not <seconds>.<fraction>";
        return false;
    }
    std::int64_t seconds = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') {
            error = "time stamp '(" + Shown(text) + ")' is not a number";
            return false;
        }
        seconds = seconds * 10 + (c - '0');
    }
    std::int64_t micros = 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        const char c = fraction[i];
        if (c < '0' || c > '9') {
            error = "time stamp '(" + Shown(text) + ")' is not a number";
            return false;
        }
        // Digits after the sixth must still be digits but are cut off, not rounded: .1234567 gives
        // 123456.
        if (i < 6) micros = micros * 10 + (c - '0');
    }
    // Scales a short fraction up to microseconds: ".5" has been read as 5 and becomes 500000.
    for (std::size_t i = fraction.size(); i < 6; ++i) micros *= 10;
    us = seconds * 1000000 + micros;
    return true;
}

// The number of digits decides the kind, not the value: "123" is a standard identifier, "00000123"
// an extended one with the same number.
bool ParseId(std::string_view text, CanFrame& out, std::string& error) {
    if (text.size() != 3 && text.size() != 8) {
        error = "identifier '" + Shown(text) + "' must have 3 (standard) or 8 (extended) hex digits";
        return false;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        const int v = HexValue(c);
        if (v < 0) {
            error = "identifier '" + Shown(text) + "' is not hexadecimal";
            return false;
        }
        // Eight hex digits fill exactly 32 bits, so this cannot overflow.
        value = value * 16 + static_cast<std::uint32_t>(v);
    }
    if (text.size() == 3) {
        if (value > kMaxStandardId) {
            error = "standard identifier " + std::string(text) + " is above 7FF";
            return false;
        }
        out.id = value;
        out.flags = canMSG_STD;
        return true;
    }
    if (value > kMaxErrorId) {
        error = "identifier " + std::string(text) + " is above 1FFFFFFF (3FFFFFFF for an error frame)";
        return false;
    }
    if (IsErrorFrameId(value)) {
        // The error bit stays in the stored identifier: 20000080 is kept as 0x20000080.
        out.id = value;
        out.flags = canMSG_ERROR_FRAME;
        return true;
    }
    out.id = value;
    out.flags = canMSG_EXT;
    return true;
}

// Pairs of hex digits into out.data and their count into out.dlc: at most
// 8 bytes of a classic frame, an FD length (FdLengthValid) of an FD frame.
bool ParseBytes(std::string_view text, CanFrame& out, bool fd, std::string& error) {
    // An even length also keeps text[i + 1] in the loop below inside the view. Empty text passes
    // and gives a frame without data.
    if (text.size() % 2 != 0) {
        error = "data '" + Shown(text) + "' has an odd number of hex digits";
        return false;
    }
    const std::size_t bytes = text.size() / 2;
    // Both length limits are checked before the loop, since it writes to out.data without a check
    // of its own.
    if (!fd && bytes > kClassicMaxData) {
        error = "data '" + Shown(text) + "' has more than 8 bytes";
        return false;
    }
    if (fd && (bytes > kFdMaxData || !FdLengthValid(static_cast<std::uint32_t>(bytes)))) {
        error = "data '" + Shown(text) + "' has " + std::to_string(bytes) +
                " bytes, not a CAN FD length (0 to 8, 12, 16, 20, 24, 32, 48 or 64)";
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            error = "data '" + Shown(text) + "' is not hexadecimal";
            return false;
        }
        out.data[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    // dlc holds the number of bytes, also for CAN FD: a 64-byte frame gets 64, not a 4-bit length
    // code.
    out.dlc = static_cast<std::uint32_t>(bytes);
    return true;
}

// "<flags digit><data>", what follows "##".
bool ParseFdData(std::string_view text, CanFrame& out, std::string& error) {
    // Relies on ParseId having set the flags already.
    if (out.flags & canMSG_ERROR_FRAME) {
        error = "an error frame is no CAN FD frame";
        return false;
    }
    if (text.empty()) {
        error = "CAN FD frame has no flags digit after '##'";
        return false;
    }
    // In "123##1001122" the text here is "1001122": the digit 1 means BRS, and 001122 remains as
    // three data bytes.
    const int flags = HexValue(text.front());
    if (flags < 0) {
        error = "CAN FD flags '" + Shown(text.substr(0, 1)) + "' is not a hex digit";
        return false;
    }
    // CANFD_FDF (4), which newer kernels also set, says what "##" says;
    // 8 is no flag of a frame. Both are read and dropped.
    out.flags |= canFDMSG_FDF;
    if (flags & kCandumpFdBrs) out.flags |= canFDMSG_BRS;
    if (flags & kCandumpFdEsi) out.flags |= canFDMSG_ESI;
    text.remove_prefix(1);
    // Caught here so that the message names the real reason; ParseBytes would only complain about
    // the digits.
    if (!text.empty() && (text.front() == 'R' || text.front() == 'r')) {
        error = "a CAN FD frame cannot be a remote frame";
        return false;
    }
    return ParseBytes(text, out, true, error);
}

bool ParseData(std::string_view text, CanFrame& out, std::string& error) {
    // The caller has cut at the first '#', so a leading '#' here is the second one of "##".
    if (!text.empty() && text.front() == '#') return ParseFdData(text.substr(1), out, error);
    if (!text.empty() && (text.front() == 'R' || text.front() == 'r')) {
        if (out.flags & canMSG_ERROR_FRAME) {
            error = "an error frame cannot be a remote frame";
            return false;
        }
        // Added to the standard or extended flag, so the remote frame keeps its identifier kind.
        out.flags |= canMSG_RTR;
        if (text.size() == 1) return true;
        // "R5" sets the length to 5 but brings no data bytes; "R9" and "R12" are refused.
        if (text.size() == 2 && text[1] >= '0' && text[1] <= '8') {
            out.dlc = static_cast<std::uint32_t>(text[1] - '0');
            return true;
        }
        error = "remote frame length '" + Shown(text.substr(1)) + "' is not a digit 0 to 8";
        return false;
    }
    return ParseBytes(text, out, false, error);
}

}  // namespace

LineKind ParseCandumpLine(std::string_view line, LogFrame& out, std::string& error) {
    // CandumpReader passes on one character more than the limit for an overlong line, and this
    // check turns that into kBad.
    if (line.size() > kMaxCandumpLineLength) {
        error = "line is longer than " + std::to_string(kMaxCandumpLineLength) + " characters";
        return LineKind::kBad;
    }
    // IsSpace does not count '\r', so it would otherwise stick to the last token.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    const std::string_view time = NextToken(rest);
    if (time.empty()) return LineKind::kBlank;
    // Callers may reuse one LogFrame for many lines; the parsers write only what a line contains,
    // so leftovers must go first.
    out = LogFrame{};
    if (!ParseTime(time, out.frame.timeUs, error)) return LineKind::kBad;
    const std::string_view interface = NextToken(rest);
    const std::string_view frame = NextToken(rest);
    if (interface.empty() || frame.empty()) {
        error = "expected '<time> <interface> <id>#<data>'";
        return LineKind::kBad;
    }
    out.interface = std::string(interface);
    const std::size_t hash = frame.find('#');
    if (hash == std::string_view::npos) {
        error = "frame '" + Shown(frame) + "' has no '#' between identifier and data";
        return LineKind::kBad;
    }
    // The short circuit matters: ParseData runs only once the flags are valid.
    if (!ParseId(frame.substr(0, hash), out.frame, error) || !ParseData(frame.substr(hash + 1), out.frame, error))
        return LineKind::kBad;
    const std::string_view direction = NextToken(rest);
    const std::string_view extra = NextToken(rest);
    if (!extra.empty() || !(direction.empty() || direction == "R" || direction == "T")) {
        error = "unexpected text after the frame: '" + Shown(direction.empty() ? extra : direction) + "'";
        return LineKind::kBad;
    }
    return LineKind::kFrame;
}

std::string FormatCandumpLine(const LogFrame& logged) {
    const CanFrame& frame = logged.frame;
    // Holds just the time stamp and then the identifier, both of bounded length. The interface
    // name can be longer and goes straight into the string.
    char buffer[96];
    const long long seconds = static_cast<long long>(frame.timeUs / 1000000);
    const long long micros = static_cast<long long>(frame.timeUs % 1000000);
    int n = std::snprintf(buffer, sizeof buffer, "(%lld.%06lld) ", seconds, micros);
    std::string line(buffer, static_cast<std::size_t>(n));
    line += logged.interface;
    // The error flag is tested first, so it wins over canMSG_EXT if both are set.
    if (frame.flags & canMSG_ERROR_FRAME)
        n = std::snprintf(buffer, sizeof buffer, " %08X#", ErrorFrameId(frame.id));
    else if (frame.flags & canMSG_EXT)
        n = std::snprintf(buffer, sizeof buffer, " %08X#", frame.id & kMaxExtendedId);
    else
        n = std::snprintf(buffer, sizeof buffer, " %03X#", frame.id & kMaxStandardId);
    line.append(buffer, static_cast<std::size_t>(n));
    // Remote and error frames are written in classic form even if the FD flag is set, as the
    // parser accepts no such FD frame.
    const bool fd = IsFdFrame(frame) && (frame.flags & (canMSG_RTR | canMSG_ERROR_FRAME)) == 0;
    const std::uint32_t room = fd ? kFdMaxData : kClassicMaxData;
    // Bounds the reads from frame.data, and for a remote frame keeps the length a single digit.
    const std::uint32_t dlc = frame.dlc < room ? frame.dlc : room;
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (fd) {
        line += '#';
        // As candump writes what a current kernel receives: the FDF bit
        // in every FD frame's digit (readers of older logs take 0 to 3).
        const int flags = kCandumpFdFdf | ((frame.flags & canFDMSG_BRS) ? kCandumpFdBrs : 0) |
                          ((frame.flags & canFDMSG_ESI) ? kCandumpFdEsi : 0);
        // Gives 4 without either flag, 5 with BRS, 6 with ESI and 7 with both.
        line += kHex[flags];
    }
    if (frame.flags & canMSG_RTR) {
        line += 'R';
        // Length 0 is written as a bare 'R', which ParseData accepts.
        if (dlc > 0) line += static_cast<char>('0' + dlc);
        return line;
    }
    for (std::uint32_t i = 0; i < dlc; ++i) {
        line += kHex[frame.data[i] >> 4];
        line += kHex[frame.data[i] & 0xF];
    }
    return line;
}
