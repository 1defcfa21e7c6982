/*
 * Turns a CAN frame into a line of bus text and back; the two directions differ, as only the
 * written line starts with a "canN:" prefix.
 */
#include "can/qt/virtual_bus_line.h"

#include <charconv>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Identifier 291, extended, with bytes 01 02 AB on channel 0 becomes "can0:291#X#0102ab\n".
std::string FormatVirtualBusFrame(int channel, const CanFrame& frame) {
    static constexpr char kHex[] = "0123456789abcdef";
    const bool remote = (frame.flags & canMSG_RTR) != 0;
    std::string line = "can" + std::to_string(channel) + ':' + std::to_string(frame.id) + '#';
    if (remote) line += 'R';
    if (frame.flags & canMSG_EXT) line += 'X';
    line += '#';
    // Clamped so that a larger dlc reads no further than 8 data bytes.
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

// For "291#X#0102AB" first is 3 and second is 5: the identifier is 291, the flags are "X", and six
// hex digits give dlc 3.
bool ParseVirtualBusFrame(std::string_view line, CanFrame& out) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    const std::size_t first = line.find('#');
    if (first == std::string_view::npos || first == 0) return false;
    const std::size_t second = line.find('#', first + 1);
    if (second == std::string_view::npos) return false;
    CanFrame f;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + first, f.id);
    // The number must fill the whole field: "29a" stops at the 'a' and is refused, as is a value
    // too large for the type.
    if (ec != std::errc() || end != line.data() + first) return false;
    bool remote = false, extended = false;
    for (const char flag : line.substr(first + 1, second - first - 1)) {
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
        // A remote frame's digits count towards dlc and must be valid hex, but their values are
        // not kept.
        if (!remote) f.data[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // Assigned only now, so a refused line leaves the caller's frame untouched.
    out = f;
    return true;
}
