#include "recorder/recorder.h"

#include <charconv>

#include "decoder/vehicle_signals.h"
#include "format/general_format.h"
#include "recorder/append_file.h"

namespace {

char* PutUnsigned(char* out, std::uint16_t value) {
    // Sixteen bits never need more than five digits, so the range always fits.
    return std::to_chars(out, out + 5, value).ptr;
}

}  // namespace

std::size_t ComposeRecordLine(const LocalTimeOfDay& time, const float (&values)[12], char* out) noexcept {
    char* p = out;
    p = PutUnsigned(p, time.hour);
    *p++ = ':';
    p = PutUnsigned(p, time.minute);
    *p++ = ':';
    p = PutUnsigned(p, time.second);
    *p++ = ':';
    p = PutUnsigned(p, time.milliseconds);
    for (const float value : values) {
        *p++ = ' ';
        // A float widened to double at precision 6 is at most 13 characters
        // ("-1.17549e-038"), so the line stays within kRecordLineMax.
        char text[kGeneralFormatBufferSize];
        const std::size_t n = FormatGeneral(static_cast<double>(value), 6, text);
        for (std::size_t i = 0; i < n; ++i) *p++ = text[i];
    }
    // The stored format ends every line with CR LF on every platform; the
    // bytes are written as they are, with no run-time library in between
    // that could add or remove anything.
    *p++ = '\r';
    *p++ = '\n';
    *p = '\0';
    return static_cast<std::size_t>(p - out);
}

bool RecordTick(const char* path) noexcept {
    const LocalTimeOfDay now = CurrentLocalTime();

    // Opened for this tick only: other programs may read or move the file
    // between ticks, and nothing of ours holds it open.
    const AppendFile file = OpenForAppend(path);

    // Each value is read once, after the open, as the line is put together.
    float values[12];
    const VehicleSignals& signals = Signals();
    for (std::size_t i = 0; i < 12; ++i) values[i] = (signals.*kSignalFields[i].member).load(std::memory_order_relaxed);

    if (file == kNoAppendFile) return false;  // this tick leaves no trace; the next one tries again

    char line[kRecordLineMax];
    const std::size_t length = ComposeRecordLine(now, values, line);
    // The line goes in whole or not at all: after a short write the file is
    // cut back to where this tick started, so it stays a sequence of whole
    // lines and the next tick's line starts a line of its own. The close is
    // made either way.
    const bool written = AppendWhole(file, line, length);
    const bool closed = CloseAppendFile(file);
    return written && closed;
}
