#include "can/virtualbus/line/virtual_bus_line.h"

#include <charconv>
#include <utility>

namespace {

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

// The server forwards only what a client could take.
bool IsFrameText(std::string_view text) {
    CanFrame scratch;
    return ParseVirtualBusFrame(text, scratch);
}

}  // namespace

ClientLine ParseClientLine(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    ClientLine out;
    if (line.size() > kLongestClientLine) return out;
    for (const auto& [prefix, kind] : {std::pair{std::string_view("connect:"), ClientLine::Kind::kConnect},
                                       std::pair{std::string_view("disconnect:"), ClientLine::Kind::kDisconnect}}) {
        if (!line.starts_with(prefix)) continue;
        out.bus = line.substr(prefix.size());
        out.kind = IsBusName(out.bus) ? kind : ClientLine::Kind::kBadName;
        return out;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsBusName(line.substr(0, colon))) return out;
    if (!IsFrameText(line.substr(colon + 1))) return out;
    out.kind = ClientLine::Kind::kFrame;
    out.bus = line.substr(0, colon);
    out.frame = line.substr(colon + 1);
    return out;
}

std::string FormatVirtualBusFrame(int channel, const CanFrame& frame) {
    static constexpr char kHex[] = "0123456789abcdef";
    const bool remote = (frame.flags & canMSG_RTR) != 0;
    const bool fd = IsFdFrame(frame);
    std::string line = "can" + std::to_string(channel) + ':' + std::to_string(frame.id) + '#';
    if (remote) line += 'R';
    if (frame.flags & canMSG_EXT) line += 'X';
    if (fd) {
        line += 'F';
        if (frame.flags & canFDMSG_BRS) line += 'B';
        if (frame.flags & canFDMSG_ESI) line += 'E';
    }
    line += '#';
    const std::uint32_t limit = fd ? kFdMaxData : kClassicMaxData;
    const std::uint32_t n = frame.dlc < limit ? frame.dlc : limit;
    for (std::uint32_t i = 0; i < n; ++i) {
        // A remote frame carries no data: as many zero bytes as it asks for.
        const std::uint8_t b = remote ? 0 : frame.data[i];
        line += kHex[b >> 4];
        line += kHex[b & 0xF];
    }
    line += '\n';
    return line;
}

bool ParseVirtualBusFrame(std::string_view line, CanFrame& out) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    const std::size_t first = line.find('#');
    if (first == std::string_view::npos || first == 0) return false;
    const std::size_t second = line.find('#', first + 1);
    if (second == std::string_view::npos) return false;
    CanFrame f;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + first, f.id);
    if (ec != std::errc() || end != line.data() + first) return false;
    enum : unsigned { kR = 1, kX = 2, kF = 4, kB = 8, kE = 16, kL = 32 };
    static constexpr std::string_view kLetters = "RXFBEL";
    unsigned seen = 0;
    for (const char flag : line.substr(first + 1, second - first - 1)) {
        const std::size_t at = kLetters.find(flag);
        if (at == std::string_view::npos || (seen & (1u << at)) != 0) return false;
        seen |= 1u << at;
    }
    const bool remote = (seen & kR) != 0, extended = (seen & kX) != 0, fd = (seen & kF) != 0;
    if (fd ? remote : (seen & (kB | kE)) != 0) return false;
    if (f.id > (extended ? kMaxExtendedId : kMaxStandardId)) return false;
    f.flags = (extended ? canMSG_EXT : canMSG_STD) | (remote ? canMSG_RTR : 0u);
    if (fd)
        f.flags |= canFDMSG_FDF | ((seen & kB) ? canFDMSG_BRS : 0u) | ((seen & kE) ? canFDMSG_ESI : 0u);
    const std::string_view hex = line.substr(second + 1);
    if (hex.size() % 2 != 0 || hex.size() > 2 * kFdMaxData) return false;
    f.dlc = static_cast<std::uint32_t>(hex.size() / 2);
    if (fd ? !FdLengthValid(f.dlc) : f.dlc > kClassicMaxData) return false;
    for (std::uint32_t i = 0; i < f.dlc; ++i) {
        const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        if (!remote) f.data[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    out = f;
    return true;
}
