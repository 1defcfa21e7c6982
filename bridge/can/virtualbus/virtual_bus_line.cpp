/*
 * Turns text of the virtual bus into checked values and frames into text, with no state kept
 * between calls. ParseClientLine sorts what the server reads from a client into a join, a leave, a
 * frame or a refusal, and leaves the frame as text for forwarding. FormatVirtualBusFrame and
 * ParseVirtualBusFrame convert between such text and a CanFrame. The check before forwarding is
 * the stricter one on flags, yet it admits CAN FD lengths that ParseVirtualBusFrame refuses.
 */
#include "can/virtualbus/virtual_bus_line.h"

#include <charconv>
#include <utility>

namespace {

// Gives -1 for anything but a hex digit, since 0 is a valid result; callers test for < 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBusName(std::string_view name) {
    if (name.empty() || name.size() > kLongestBusName) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// "<id>#<flags>#<hex>" as the bus carries it, CAN FD frames included: a
// decimal identifier of 11 bits (29 with X), each flag at most once, whole
// bytes, at most 8 of them (64 with F, in the lengths CAN FD has).
bool IsFrameText(std::string_view text) {
    const std::size_t first = text.find('#');
    // Nine digits are enough for the largest 29-bit identifier, 536870911.
    if (first == std::string_view::npos || first == 0 || first > 9) return false;
    const std::size_t second = text.find('#', first + 1);
    if (second == std::string_view::npos) return false;
    std::uint32_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + first, id);
    // The number must reach right up to the '#': "12a#" stops at the 'a' and is refused.
    if (ec != std::errc() || end != text.data() + first) return false;
    unsigned seen = 0;
    for (const char flag : text.substr(first + 1, second - first - 1)) {
        static constexpr std::string_view kFlags = "RXFBEL";
        // A flag's position in kFlags is its bit in `seen`: R is 1, X is 2, F is 4. The masks
        // below rely on that order.
        const std::size_t bit = kFlags.find(flag);
        if (bit == std::string_view::npos || (seen & (1u << bit)) != 0) return false;
        seen |= 1u << bit;
    }
    const bool extended = (seen & 2u) != 0, fd = (seen & 4u) != 0;
    // Checked only after the flags, because X widens the range: 2048 is refused without it and
    // accepted with it.
    if (id > (extended ? kMaxExtendedId : kMaxStandardId)) return false;
    const std::string_view hex = text.substr(second + 1);
    if (hex.size() % 2 != 0) return false;
    for (const char c : hex)
        if (HexDigit(c) < 0) return false;
    const std::size_t bytes = hex.size() / 2;
    if (bytes <= 8) return true;
    return fd && (bytes == 12 || bytes == 16 || bytes == 20 || bytes == 24 || bytes == 32 || bytes == 48 ||
                  bytes == 64);
}

}  // namespace

ClientLine ParseClientLine(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    ClientLine out;
    // Measured after trimming, so blanks around a line do not count towards its length.
    if (line.size() > kLongestClientLine) return out;
    for (const auto& [prefix, kind] : {std::pair{std::string_view("connect:"), ClientLine::Kind::kConnect},
                                       std::pair{std::string_view("disconnect:"), ClientLine::Kind::kDisconnect}}) {
        // Tried before the general "<bus>:<frame>" form, which would otherwise read "connect:can0"
        // as a bad frame on a bus named "connect".
        if (!line.starts_with(prefix)) continue;
        out.bus = line.substr(prefix.size());
        // A bad name has its own kind, so that the server counts it as a refused name and not as a
        // bad line.
        out.kind = IsBusName(out.bus) ? kind : ClientLine::Kind::kBadName;
        return out;
    }
    // A bus name cannot contain ':', so the first one ends it: "can0:291##1122" gives bus "can0"
    // and frame "291##1122".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsBusName(line.substr(0, colon))) return out;
    if (!IsFrameText(line.substr(colon + 1))) return out;
    out.kind = ClientLine::Kind::kFrame;
    out.bus = line.substr(0, colon);
    out.frame = line.substr(colon + 1);
    return out;
}

// Channel 0, identifier 291 and the bytes 11 22 (hex) give "can0:291##1122\n"; a remote frame
// asking for two bytes gives "can0:291#R#0000\n".
std::string FormatVirtualBusFrame(int channel, const CanFrame& frame) {
    static constexpr char kHex[] = "0123456789abcdef";
    const bool remote = (frame.flags & canMSG_RTR) != 0;
    std::string line = "can" + std::to_string(channel) + ':' + std::to_string(frame.id) + '#';
    if (remote) line += 'R';
    if (frame.flags & canMSG_EXT) line += 'X';
    line += '#';
    // Caps the line at 16 hex digits, the most ParseVirtualBusFrame takes.
    const std::uint32_t n = frame.dlc < 8 ? frame.dlc : 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        // A remote frame carries no data: as many zero bytes as it asks for.
        const std::uint8_t b = remote ? 0 : frame.data[i];
        line += kHex[b >> 4];
        line += kHex[b & 0xF];
    }
    line += '\n';
    return line;
}

// Expects the line without its "<bus>:" prefix, as the server forwards it; with the prefix, the
// identifier fails to parse.
bool ParseVirtualBusFrame(std::string_view line, CanFrame& out) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    const std::size_t first = line.find('#');
    if (first == std::string_view::npos || first == 0) return false;
    const std::size_t second = line.find('#', first + 1);
    if (second == std::string_view::npos) return false;
    CanFrame f;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + first, f.id);
    if (ec != std::errc() || end != line.data() + first) return false;
    bool remote = false, extended = false;
    for (const char flag : line.substr(first + 1, second - first - 1)) {
        // F, B, E and L are accepted but leave no trace in the result, and a repeated flag does no
        // harm here.
        if (flag == 'R') remote = true;
        else if (flag == 'X') extended = true;
        else if (flag != 'F' && flag != 'B' && flag != 'E' && flag != 'L') return false;
    }
    if (f.id > (extended ? kMaxExtendedId : kMaxStandardId)) return false;
    f.flags = (extended ? canMSG_EXT : canMSG_STD) | (remote ? canMSG_RTR : 0u);
    const std::string_view hex = line.substr(second + 1);
    if (hex.size() % 2 != 0 || hex.size() > 16) return false;
    f.dlc = static_cast<std::uint32_t>(hex.size() / 2);
    for (std::uint32_t i = 0; i < f.dlc; ++i) {
        const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // For a remote frame the digits are still checked, but only their number counts, as the
        // length asked for.
        if (!remote) f.data[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // Written only once everything has passed, so a refused line leaves the caller's frame
    // untouched.
    out = f;
    return true;
}
