// Arbitrary bytes through the candump log reader: the input as one line,
// and as a whole log handed out in chunks of a size the first byte picks,
// against a plain split on '\n'. Every frame read must write back as a
// line that reads as the same frame (CAN FD frames with their flags and
// every byte), and its time stamp goes through the replay timing. The
// reader's offset is the end of the line it returned.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "candump_log.h"
#include "candump_reader.h"
#include "replay_timing.h"

namespace {

bool SameFrame(const LogFrame& la, const LogFrame& lb) {
    const CanFrame& a = la.frame;
    const CanFrame& b = lb.frame;
    return a.timeUs == b.timeUs && la.interface == lb.interface && a.id == b.id && a.dlc == b.dlc &&
           a.flags == b.flags && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

void CheckFrame(const LogFrame& logged) {
    const CanFrame& f = logged.frame;
    if (f.timeUs < 0 || logged.interface.empty()) __builtin_trap();
    if (IsFdFrame(f)) {
        if (!FdLengthValid(f.dlc) || (f.flags & (canMSG_RTR | canMSG_ERROR_FRAME))) __builtin_trap();
    } else if (f.dlc > kClassicMaxData || (f.flags & (canFDMSG_BRS | canFDMSG_ESI))) {
        __builtin_trap();
    }
    const std::uint32_t kind = f.flags & (canMSG_STD | canMSG_EXT | canMSG_ERROR_FRAME);
    if (kind == canMSG_STD && f.id > 0x7FF) __builtin_trap();
    if (kind == canMSG_EXT && f.id > 0x1FFFFFFF) __builtin_trap();
    if (kind == canMSG_ERROR_FRAME && (f.id & ~0x1FFFFFFFu) != kErrorFrameIdBit) __builtin_trap();
    if ((f.flags & canMSG_RTR) && (f.flags & canMSG_ERROR_FRAME)) __builtin_trap();
    const std::string written = FormatCandumpLine(logged);
    // A written line grows only by the time stamp's six fraction digits.
    if (written.size() > kMaxCandumpLineLength) return;
    LogFrame back;
    std::string error;
    if (ParseCandumpLine(written, back, error) != LineKind::kFrame || !SameFrame(logged, back)) __builtin_trap();
    if (FormatCandumpLine(back) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    LogFrame frame;
    std::string error;
    if (ParseCandumpLine(text, frame, error) == LineKind::kFrame) CheckFrame(frame);
    else if (error.size() > 200) __builtin_trap();  // messages stay short

    const std::size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
    std::size_t pos = 0;
    CandumpReader reader(
        [&](char* buffer, std::size_t room) -> std::ptrdiff_t {
            const std::size_t n = std::min({chunk, room, size - pos});
            std::memcpy(buffer, data + pos, n);
            pos += n;
            return static_cast<std::ptrdiff_t>(n);
        },
        chunk);
    ReplayTiming timing;
    std::int64_t latest = 0;
    std::size_t lineStart = 0;
    std::uint64_t lineNo = 0, badRun = 0;
    for (;;) {
        const CandumpReader::Result r = reader.Next(frame, error);
        // Only a long run without a frame is "not a log", where the last bad line was.
        if (r == CandumpReader::Result::kNotALog) {
            if (badRun < kMaxBadLinesInARow && size < kMaxBytesWithoutAFrame) __builtin_trap();
            if (reader.LineNumber() != lineNo) __builtin_trap();
            break;
        }
        // The same line, found the plain way.
        LineKind expected = LineKind::kBlank;
        LogFrame plain;
        std::string plainError;
        while (expected == LineKind::kBlank && lineStart < size) {
            const std::size_t end = std::min(text.find('\n', lineStart), size);
            expected = ParseCandumpLine(text.substr(lineStart, end - lineStart), plain, plainError);
            lineStart = end + 1;
            ++lineNo;
        }
        // How far it has read: to the end of that line.
        if (reader.Offset() != std::min(lineStart, size)) __builtin_trap();
        if (r == CandumpReader::Result::kEnd) {
            if (expected != LineKind::kBlank) __builtin_trap();
            break;
        }
        if (r == CandumpReader::Result::kReadError || reader.LineNumber() != lineNo) __builtin_trap();
        if (r == CandumpReader::Result::kBad) {
            if (expected != LineKind::kBad || error != plainError) __builtin_trap();
            ++badRun;
            continue;
        }
        if (expected != LineKind::kFrame || !SameFrame(frame, plain)) __builtin_trap();
        badRun = 0;
        CheckFrame(frame);
        const ReplayTiming::Slot slot = timing.Next(frame.frame.timeUs);
        if (slot.offsetUs < 0 || slot.offsetUs > latest + kMaxReplayPauseUs || slot.cutPauseUs < 0) __builtin_trap();
        if (slot.offsetUs > latest) latest = slot.offsetUs;
    }
    return 0;
}
