// record-plot-table: the reading half of record-plot. It finds the sessions
// of a record file (or a decoded capture) and writes the table record-plot
// draws: seconds, then the twelve values, one row a line, with comments
// before and after it that say what was found:
//   # kind csv|record|profile
//   # dbc PATH                                  (with --profile: the DBC file it read)
//   # record PROFILE                            (a record made through a profile: kind profile)
//   # values N                                  (profile: the columns after time and id)
//   # column K ROLE                             (profile: each; ROLE "-" without --profile)
//   # name K NAME                               (profile: the header's name)
//   # unit K UNIT                               (profile: the DBC's unit, with --profile)
//   # sessions N
//   # session K LINES START-CLOCK SPAN          (each session of the file)
//   # drawn FIRST LAST                          (the sessions in the table)
//   # start CLOCK-OR-EPOCH                      (the first drawn line's time)
//   # rows N                                    (the drawn sessions' lines)
//   # span SECONDS                              (the last drawn line's time)
//   # range COLUMN MIN MAX                      (finite values of columns 2..13)
//   # boundary SECONDS K                        (--all: where session K starts)
// Under --all the sessions follow each other on one axis; a blank line
// between them breaks the curves. With --columns W the rows are reduced to
// at most four per pixel column of a W pixels wide axis (pixel_columns.h).
// A profile's CSV (decode --profile) has a column per signal the profile
// maps: with --profile PROFILE its names are checked against the profile's,
// and the units and what each signal feeds come from it.
//
// Two passes: the first finds the sessions and where each starts in the
// file, the second reads only the chosen ones. Progress goes to standard
// error when it is a terminal (and standard output is not). Not installed
// on the PATH: record-plot runs it, and its command line is record-plot's
// business.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "standard_descriptors.h"
#include "line_reader.h"
#include "profile_columns.h"
#include "pixel_columns.h"
#include "progress_line.h"
#include "record_line.h"

namespace {

constexpr char kProgram[] = "record-plot-table";
constexpr int kExitUsage = 2;

constexpr char kHelp[] =
    "Usage: record-plot-table [--session N | --all] [--columns W] [--profile P] FILE\n"
    "Writes the table that record-plot draws from FILE (a record.txt or a decoded\n"
    "capture) to standard output: comments that say what was found, then seconds\n"
    "and the twelve values, one row a line. record-plot runs it.\n"
    "\n"
    "  --session N     session N (1 is the oldest); default: the last\n"
    "  --all           every session, one after the other\n"
    "  --columns W     at most four rows per pixel column of a W pixels wide axis,\n"
    "                  keeping each column's first, lowest, highest and last value\n"
    "  --profile P     FILE is P's decoded CSV: its units and roles, its names checked\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 the table was written; 1 FILE cannot be read, holds no record\n"
    "line or no such session, the profile cannot be used or is not FILE's, or the\n"
    "table could not be written; 2 bad command line\n";

enum Key : int { kSession = 256, kAll, kColumns, kProfile };
constexpr CommandOption kOptions[] = {
    {"session", kSession, true},
    {"all", kAll, false},
    {"columns", kColumns, true},
    {"profile", kProfile, true},
};

struct Session {
    std::uint64_t offset = 0;  // of its first line
    long long lines = 0;
    std::string start;
    double first = 0;
    double span = 0;
    int header = -1;  // the profile header written just before it, if any
};

struct Range {
    bool any = false;
    double low = 0, high = 0;
};

bool ParseCount(const std::string& text, long max, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= 1 && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenClosedStandardDescriptors(kProgram)) return 1;
    long wanted = 0, columns = 0;
    bool all = false;
    std::string profilePath;
    const ParsedCommandLine parsed = ParseCommandLine(
        std::vector<std::string>(argv + 1, argv + argc), kOptions, [&](int key, const std::string& value) {
            if (key == kSession && !ParseCount(value, 999'999'999, wanted))
                return "--session wants a session number from 1, not '" + value + "'";
            if (key == kColumns && !ParseCount(value, 1'000'000, columns))
                return "--columns wants a width in pixels, not '" + value + "'";
            if (key == kAll) all = true;
            if (key == kProfile) profilePath = value;
            return std::string();
        });
    if (parsed.outcome != CommandLineOutcome::kRun) return FinishCommandLine(parsed, kProgram, kHelp, kExitUsage);
    if (parsed.operands.size() != 1) {
        SayCommandLineError(kProgram, parsed.operands.empty() ? "no FILE given" : "one FILE only");
        return kExitUsage;
    }
    if (all && wanted != 0) {
        SayCommandLineError(kProgram, "--session and --all exclude each other");
        return kExitUsage;
    }
    const std::string& path = parsed.operands[0];
    std::unique_ptr<ProfileColumns> profile;
    if (!profilePath.empty()) {
        profile = std::make_unique<ProfileColumns>();
        std::string error;
        std::vector<std::string> warnings;
        const bool loaded = profile->Load(profilePath, error, warnings);
        for (const std::string& w : warnings) std::fprintf(stderr, "record-plot: %s\n", w.c_str());
        if (!loaded) {
            std::fprintf(stderr, "record-plot: %s\n", error.c_str());
            return 1;
        }
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        std::fprintf(stderr, "record-plot: cannot read '%s'\n", path.c_str());
        return 1;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(std::ftell(file.get()));
    // Not while the table itself goes to the terminal: its rows would tear
    // the line apart.
    ProgressLine progress(isatty(STDERR_FILENO) == 1 && isatty(STDOUT_FILENO) == 0, "record-plot", "lines");
    auto readFailed = [&] {
        progress.Clear();
        std::fprintf(stderr, "record-plot: cannot read '%s'\n", path.c_str());
        return 1;
    };

    // Pass one: the sessions.
    bool capture = false;
    CsvShape shape;
    std::vector<std::string> names;  // a profile's CSV: its header's
    long long skipped = 0, lines = 0;
    std::vector<Session> sessions;
    std::vector<RecordHeader> headers;  // of recordings made through a profile
    RecordLine line;
    {
        progress.Start("finding sessions", size);
        LineReader reader(file.get(), 0, size);
        SessionAxis axis;
        std::string_view text;
        bool firstLine = true;
        // A profile header starts a recording: the next record line starts
        // a session whatever its time.
        int pending = -1;
        while (reader.Next(text)) {
            progress.Update(++lines, reader.Offset());
            if (firstLine) {
                firstLine = false;
                capture = ReadCaptureHeader(text, shape, names);
                if (capture) continue;
            }
            RecordHeader header;
            if (!capture && ReadRecordHeader(text, header)) {
                headers.push_back(std::move(header));
                pending = static_cast<int>(headers.size()) - 1;
                continue;
            }
            if (!ReadRecordLine(text, capture, line, shape)) {
                ++skipped;
                continue;
            }
            if (axis.Place(line.clock, capture) || pending >= 0) {
                sessions.push_back({reader.LineOffset(), 0, LineLabel(line, capture), axis.Time(), 0, pending});
                pending = -1;
            }
            Session& s = sessions.back();
            ++s.lines;
            s.span = axis.Time() - s.first;
        }
        if (reader.Failed()) return readFailed();
        progress.End(lines);
    }
    auto sayEnd = [&] {
        progress.Clear();
        if (skipped > 0) std::fprintf(stderr, "record-plot: skipped %lld line(s) that are not record lines\n", skipped);
    };
    if (profile) {
        // The header names the profile's signals in the profile's order.
        std::string why;
        if (names.empty()) why = "is no CSV of can-frame-player decode --profile";
        else if (names.size() != profile->Columns())
            why = "has " + std::to_string(names.size()) + " signal columns, the profile maps " +
                  std::to_string(profile->Columns());
        for (std::size_t i = 0; why.empty() && i < names.size(); ++i)
            if (names[i] != profile->Name(i))
                why = "has " + names[i] + " in column " + std::to_string(i + 3) + ", the profile " + profile->Name(i);
        if (!why.empty()) {
            progress.Clear();
            std::fprintf(stderr, "record-plot: %s %s (%s)\n", path.c_str(), why.c_str(), profilePath.c_str());
            return 1;
        }
    }
    const long count = static_cast<long>(sessions.size());
    if (count == 0) {
        sayEnd();
        std::fputs("record-plot: no record line found\n", stderr);
        return 1;
    }
    const long lo = all ? 1 : (wanted ? wanted : count), hi = all ? count : lo;
    if (lo > count) {
        sayEnd();
        std::fprintf(stderr, "record-plot: %s holds %ld session(s); there is no session %ld\n", path.c_str(), count,
                     wanted);
        return 1;
    }

    std::FILE* out = stdout;
    static char outBuffer[1 << 16];
    std::setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
    // A recording made through a profile: its columns' names and units.
    const RecordHeader* recordHeader =
        sessions[lo - 1].header >= 0 ? &headers[static_cast<std::size_t>(sessions[lo - 1].header)] : nullptr;
    std::fprintf(out, "# kind %s\n", !names.empty() || recordHeader ? "profile" : capture ? "csv" : "record");
    // An input too, which record-plot's picture may not be written over.
    if (profile) std::fprintf(out, "# dbc %s\n", profile->DbcPath().c_str());
    if (recordHeader != nullptr) {
        static constexpr const char* kRoles[] = {"steering", "palstance", "throttle", "brake"};
        std::size_t named = 0;
        for (const std::string& name : recordHeader->names) named += !name.empty();
        std::fprintf(out, "# record %s\n# values %zu\n", recordHeader->profile.c_str(), named);
        for (std::size_t i = 0; i < kRecordValues; ++i) {
            if (recordHeader->names[i].empty()) continue;
            std::fprintf(out, "# column %zu %s\n# name %zu %s\n", i + 2, i < 4 ? kRoles[i] : "record", i + 2,
                         recordHeader->names[i].c_str());
            if (!recordHeader->units[i].empty())
                std::fprintf(out, "# unit %zu %s\n", i + 2, recordHeader->units[i].c_str());
        }
    }
    if (!names.empty()) {
        std::fprintf(out, "# values %zu\n", names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::fprintf(out, "# column %zu %s\n# name %zu %s\n", i + 2, profile ? profile->Role(i) : "-", i + 2,
                         names[i].c_str());
            if (profile && !profile->Unit(i).empty()) std::fprintf(out, "# unit %zu %s\n", i + 2, profile->Unit(i).c_str());
        }
    }
    std::fprintf(out, "# sessions %ld\n", count);
    for (long k = 1; k <= count; ++k) {
        const Session& s = sessions[k - 1];
        std::fprintf(out, "# session %ld %lld %s %.3f\n", k, s.lines, s.start.c_str(), s.span);
    }
    std::fprintf(out, "# drawn %ld %ld\n", lo, hi);

    // The drawn axis: each later session 1 ms after the one before.
    double axisSpan = 0;
    for (long k = lo; k <= hi; ++k) axisSpan = (k > lo ? axisSpan + 0.001 : 0) + sessions[k - 1].span;

    // Pass two: the chosen sessions' rows.
    const std::uint64_t from = sessions[lo - 1].offset, to = hi < count ? sessions[hi].offset : size;
    PixelColumns table(out, axisSpan, static_cast<int>(columns), shape.values);
    std::vector<double> boundaries;
    Range ranges[kRecordValues];
    long long drawn = 0;
    double offset = 0, base = 0, time = 0;
    {
        progress.Start(lo == hi ? "reading session " + std::to_string(lo)
                                : "reading sessions " + std::to_string(lo) + " to " + std::to_string(hi),
                       to - from);
        LineReader reader(file.get(), from, to);
        SessionAxis axis;
        std::string_view text;
        long long read = 0;
        long s = lo - 1;
        PixelColumns::Values values;
        bool headerSeen = false;
        while (reader.Next(text)) {
            progress.Update(++read, reader.Offset() - from);
            RecordHeader header;
            if (!capture && ReadRecordHeader(text, header)) {
                headerSeen = true;
                continue;
            }
            if (!ReadRecordLine(text, capture, line, shape)) continue;
            const bool forced = headerSeen;
            headerSeen = false;
            if (axis.Place(line.clock, capture) || forced) {
                if (++s > lo) {
                    offset = time + 0.001;
                    boundaries.push_back(offset);
                    table.Break();
                }
                base = axis.Time();
            }
            if (drawn++ == 0) std::fprintf(out, "# start %s\n", LineLabel(line, capture).c_str());
            time = offset + axis.Time() - base;
            for (std::size_t i = 0; i < kRecordValues; ++i) {
                values[i] = TokenValue(line.values[i]);
                if (!std::isfinite(values[i])) continue;
                Range& r = ranges[i];
                if (!r.any || values[i] < r.low) r.low = values[i];
                if (!r.any || values[i] > r.high) r.high = values[i];
                r.any = true;
            }
            table.Row(time, line.values, values);
        }
        if (reader.Failed()) return readFailed();
        table.Finish();
        progress.End(read);
    }
    std::fprintf(out, "# rows %lld\n# span %.3f\n", drawn, time);
    for (std::size_t i = 0; i < shape.values; ++i)
        if (ranges[i].any) std::fprintf(out, "# range %zu %.17g %.17g\n", i + 2, ranges[i].low, ranges[i].high);
    for (std::size_t k = 0; k < boundaries.size(); ++k)
        std::fprintf(out, "# boundary %.3f %ld\n", boundaries[k], lo + 1 + static_cast<long>(k));
    sayEnd();
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fputs("record-plot: cannot write the table\n", stderr);
        return 1;
    }
    return 0;
}
