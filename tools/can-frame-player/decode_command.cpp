#include "decode_command.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "decoder/decode_frame.h"
#include "exit_codes.h"
#include "log_source.h"
#include "profile_columns.h"
#include "progress_line.h"
#include "stderr_terminal.h"
#include "same_file.h"

namespace {

// A row's time stamp and identifier (an extended one of a profile's CSV
// with 8 digits, as candump writes it): "%lld.%06lld,0x%03X" (or %08X),
// without the format string's parsing (a large log has a row per frame).
int TimeAndId(char* text, std::size_t size, const CanFrame& frame, bool longExtended) {
    const std::int64_t us = frame.timeUs;
    const bool wide = longExtended && (frame.flags & canMSG_EXT) != 0;
    const std::uint64_t magnitude = us < 0 ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
    char* at = text;
    char* const end = text + size;
    if (us < 0) *at++ = '-';
    at = std::to_chars(at, end, magnitude / 1000000).ptr;
    *at++ = '.';
    for (std::uint64_t micros = magnitude % 1000000, unit = 100000; unit != 0; unit /= 10) *at++ = static_cast<char>('0' + micros / unit % 10);
    *at++ = ',';
    *at++ = '0';
    *at++ = 'x';
    const std::uint32_t id = frame.id;
    int digits = wide ? 8 : 3;
    while (digits < 8 && (id >> (4 * digits)) != 0) ++digits;
    for (int d = digits - 1; d >= 0; --d) *at++ = "0123456789ABCDEF"[(id >> (4 * d)) & 0xF];
    return static_cast<int>(at - text);
}

// One row: time stamp, identifier, the twelve signals.
std::string Row(const CanFrame& frame, const VehicleSignals& signals) {
    char text[512];
    const int n = TimeAndId(text, sizeof text, frame, false);
    char* at = text + n;
    char* const end = text + sizeof text;
    for (const SignalField& field : kSignalFields) {
        *at++ = ',';
        // to_chars ignores the locale, so the decimal mark is never a comma that would split the
        // cell. Relaxed loads are enough, since the signals are filled on this same thread.
        at = std::to_chars(at, end, (signals.*field.member).load(std::memory_order_relaxed)).ptr;
    }
    *at++ = '\n';
    return std::string(text, at);
}

}  // namespace

int RunDecode(const PlayerOptions& o) {
    const std::string& csvPath = *o.out;
    // A log of "-" is standard input, which may be the file --out names.
    if (o.log == "-" ? IsSameFileAsStandardInput(csvPath) : IsSameFile(o.log, csvPath)) {
        std::fprintf(stderr, "can-frame-player: --out %s is the log itself\n", csvPath.c_str());
        return kExitUsage;
    }
    // A profile that cannot be used is a bad command line: said before
    // anything is read or written.
    std::optional<ProfileColumns> profile;
    if (o.profile) {
        std::string error;
        std::vector<std::string> warnings;
        profile.emplace();
        const bool loaded = profile->Load(*o.profile, error, warnings);
        // The count, and the first three: a DBC of the field may give many.
        const std::size_t count = warnings.size() + profile->WarningsNotKept();
        if (count > 0)
            std::fprintf(stderr, "can-frame-player: profile: %zu %s%s\n", count, count == 1 ? "warning" : "warnings",
                         count > 3 ? ", the first 3:" : ":");
        for (std::size_t i = 0; i < warnings.size() && i < 3; ++i)
            std::fprintf(stderr, "can-frame-player: %s\n", warnings[i].c_str());
        if (!loaded) {
            std::fprintf(stderr, "can-frame-player: %s\n", error.c_str());
            return kExitUsage;
        }
        if (o.choices) profile->ShowLabels();
        for (const std::string& own : {*o.profile, profile->DbcPath()})
            if (IsSameFile(own, csvPath)) {
                std::fprintf(stderr, "can-frame-player: --out %s is the profile's own %s\n", csvPath.c_str(),
                             own == *o.profile ? "file" : "DBC file");
                return kExitUsage;
            }
    }
    PlayLog log;
    if (const int opened = log.Open(o.log, false, false); opened != kExitOk) return opened;
    std::FILE* csv = std::fopen(csvPath.c_str(), "w");
    if (csv == nullptr) {
        std::fprintf(stderr, "can-frame-player: cannot create %s\n", csvPath.c_str());
        return kExitCantCreate;
    }
    std::string header = "time,id";
    if (profile) header += profile->HeaderCells();
    else
        for (const SignalField& field : kSignalFields) header += std::string(",") + field.name;
    header += '\n';
    bool written = std::fputs(header.c_str(), csv) != EOF;

    VehicleSignals signals;
    std::uint64_t frames = 0, decoded = 0, fdNotDecoded = 0, notMapped = 0, nothingTaken = 0;
    CanFrame frame;
    // On a terminal: how far in the log (of a file), at most 4 times a second.
    ProgressLine progress(StderrIsTerminal(), "can-frame-player", "frames");
    log.ClearBeforeSaying(&progress);
    progress.Start("decoding", log.Total());
    while (log.Next(frame)) {
        progress.Update(++frames, log.Done());
        if (profile) {
            // Every frame whole, FD ones with all their bytes.
            const ProfileColumns::Outcome taken = profile->Take(frame);
            notMapped += taken == ProfileColumns::Outcome::kNotMapped;
            nothingTaken += taken == ProfileColumns::Outcome::kNothingTaken;
            if (taken != ProfileColumns::Outcome::kRow) continue;
            ++decoded;
            char stamp[64];
            std::string row(stamp, static_cast<std::size_t>(TimeAndId(stamp, sizeof stamp, frame, true)));
            row += profile->RowCells();
            row += '\n';
            written = written && std::fwrite(row.data(), 1, row.size(), csv) == row.size();
            continue;
        }
        // Every frame as the bridge reads it from the CAN layer, FD or not.
        if (!DecodeSignals(ToCanFrameEntry(frame, 0), signals)) {
            fdNotDecoded += IsFdFrame(frame);
            continue;
        }
        ++decoded;
        const std::string row = Row(frame, signals);
        written = written && std::fwrite(row.data(), 1, row.size(), csv) == row.size();
    }
    progress.Clear();
    log.ClearBeforeSaying(nullptr);
    written = std::fclose(csv) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "can-frame-player: writing %s failed\n", csvPath.c_str());
        return kExitIoError;
    }
    if (log.ReadFailed()) return kExitNoInput;  // said by the log
    if (log.NotALog()) return kExitDataError;   // so is this
    std::printf("decoded %llu of %llu frames into %s", static_cast<unsigned long long>(decoded),
                static_cast<unsigned long long>(frames), csvPath.c_str());
    if (profile) std::printf(" with %s", o.profile->c_str());
    if (notMapped) std::printf(", %llu frames of no message the profile maps", static_cast<unsigned long long>(notMapped));
    if (nothingTaken)
        std::printf(", %llu frames of mapped messages carried none of its signals",
                    static_cast<unsigned long long>(nothingTaken));
    if (profile && profile->NotFinite())
        std::printf(", %llu NaN or infinite values not taken", static_cast<unsigned long long>(profile->NotFinite()));
    if (fdNotDecoded) std::printf(", %llu CAN FD frames not decoded", static_cast<unsigned long long>(fdNotDecoded));
    if (log.BadLines())
        std::printf(", %llu malformed lines skipped", static_cast<unsigned long long>(log.BadLines()));
    std::printf("\n");
    if (frames == 0) {
        std::fprintf(stderr, "can-frame-player: %s holds no frame\n", o.log.c_str());
        return kExitDataError;
    }
    return log.BadLines() ? kExitDataError : kExitOk;
}
