// Writes the record of a made-up one-minute drive, as the recorder would
// have written it: CAN frames built from a driving script go through the
// real decoder, and every 100 ms a line is composed from the decoded values.
// For trying record-plot without a car, and for its tests. The options are
// in kHelp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "command_line.h"

#include "decoder/decode_frame.h"
#include "recorder/recorder.h"
#include "synthetic_drive.h"

namespace {

// The driver: pull away, a left and a right bend, brake to a stop, pull away.
struct Moment {
    double steering;  // degrees at the wheel
    double rate;      // degrees per second, unsigned on 0x264
    double throttle;  // percent
    double brake;     // decoder units (0 .. 25.5)
    double speed;     // what 0x260 carries
};

Moment Drive(double t) {
    Moment m{};
    using std::numbers::pi;
    const double bends = std::exp(-std::pow((t - 25.0) / 15.0, 2));
    m.steering = 180.0 * std::sin(2 * pi * t / 20.0) * bends;
    m.rate = std::fabs(180.0 * 2 * pi / 20.0 * std::cos(2 * pi * t / 20.0)) * bends;
    const bool braking = t > 38.0 && t < 46.0;
    m.throttle = braking ? 0.0 : 25.0 + 20.0 * std::sin(t / 3.0) + (t < 5.0 ? 30.0 : 0.0);
    m.brake = braking ? 12.0 * std::sin(pi * (t - 38.0) / 8.0) : 0.0;
    m.speed = t < 38.0 ? 25.0 * (1 - std::exp(-t / 6.0)) : t < 46.0 ? 25.0 * (1 - (t - 38.0) / 8.0) * 0.9 : 2.0 * (t - 46.0);
    if (m.speed < 0) m.speed = 0;
    return m;
}

// distance: metres driven so far.
void Feed(double t, double distance, VehicleSignals& s) {
    const Moment m = Drive(t);
    BusValues v;
    v.driver = {m.steering, m.rate, m.throttle, m.brake};
    // Two slowly moving values whose raw counts (steps of 0.0271267 up from
    // -21.593) keep a high byte of 0 or 1, all of which the mask lets through.
    v.signal268a = -21.593 + 0.0271267 * (256 + 120 * std::sin(t / 7.0));
    v.signal268b = -21.593 + 0.0271267 * (256 + 100 * std::sin(t / 7.0 + 0.6));
    // Raw counts of 0.0021326 up from -0.13.
    v.signal3B6 = -0.13 + 0.0021326 * (60 + 50 * std::sin(t / 4.0) + m.brake * 10);
    v.speed = m.speed;
    // Two odometer-style counters in tenths, kept below the decoder's wrap
    // point (327.67).
    v.signal605a = distance / 3.0;
    v.signal605b = 200.0 + distance / 3.0;
    // Two positions that drift with the drive.
    v.latitude = 35.6812 + distance * 9e-6;
    v.longitude = 139.7671 + distance * 4e-5 * std::sin(t / 10.0);

    // 0x120 would carry the steering a second time, with another rounding.
    for (const std::uint32_t id : {0x264u, 0x279u, 0x28Cu, 0x268u, 0x3B6u, 0x260u, 0x605u, 0x601u}) {
        const CanFrame f = EncodeFrame(id, v);
        CanFrameEntry e;
        e.id = static_cast<std::int32_t>(f.id);
        e.dlc = f.dlc;
        std::copy(f.data, f.data + kClassicMaxData, e.data);
        DecodeSignals(e, s);
    }
}

constexpr char kProgram[] = "record-sample";
constexpr int kExitUsage = 2;

constexpr char kHelp[] =
    "Usage: record-sample [-s H:M:S] [-n LINES] > record.txt\n"
    "Writes the record of a made-up one-minute drive to standard output, as Velmar's\n"
    "recorder would have written it: CAN frames built from a driving script go\n"
    "through the real decoder, and every 100 ms a line is composed from the decoded\n"
    "values. For trying record-plot without a car.\n"
    "\n"
    "Options:\n"
    "  -s, --start H:M:S   clock time of the first line (default 16:42:5);\n"
    "                      23:59:50 shows a drive across midnight\n"
    "  -n, --lines N       number of lines, 100 ms apart (default 600, at most 10000000)\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Options take their value as \"-n 20\", \"-n20\", \"--lines 20\" or \"--lines=20\".\n"
    "\n"
    "Exit status:\n"
    "  0   the record was written\n"
    "  1   standard output could not be written\n"
    "  2   bad command line\n";

constexpr CommandOption kOptions[] = {
    {"start", 's', true},
    {"lines", 'n', true},
};

}  // namespace

int main(int argc, char** argv) {
    unsigned h = 16, m = 42, sec = 5;
    long lines = 600;
    const ParsedCommandLine parsed = ParseCommandLine(
        std::vector<std::string>(argv + 1, argv + argc), kOptions, [&](int key, const std::string& value) {
            if (key == 's') {
                char tail = 0;
                if (std::sscanf(value.c_str(), "%u:%u:%u%c", &h, &m, &sec, &tail) != 3 || h > 23 || m > 59 || sec > 59)
                    return "--start wants a clock time H:M:S, not '" + value + "'";
            } else if (key == 'n') {
                char* end = nullptr;
                lines = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || lines < 1 || lines > 10'000'000)
                    return "--lines wants a whole number from 1 to 10000000, not '" + value + "'";
            }
            return std::string();
        });
    if (parsed.outcome == CommandLineOutcome::kRun && !parsed.operands.empty()) {
        SayCommandLineError(kProgram, "takes no operand ('" + parsed.operands[0] + "'); the record goes to standard output");
        return kExitUsage;
    }
    if (parsed.outcome != CommandLineOutcome::kRun) return FinishCommandLine(parsed, kProgram, kHelp, kExitUsage);

    VehicleSignals signals;
    long clockMs = ((h * 60L + m) * 60L + sec) * 1000L + 120;
    double distance = 0.0;
    for (long i = 0; i < lines; ++i, clockMs += 100) {
        const double t = static_cast<double>(i) / 10.0;
        distance += Drive(t).speed / 3.6 * 0.1;
        Feed(t, distance, signals);
        const long ms = clockMs % 86'400'000L;
        const LocalTimeOfDay time{static_cast<std::uint16_t>(ms / 3'600'000), static_cast<std::uint16_t>(ms / 60'000 % 60),
                                  static_cast<std::uint16_t>(ms / 1000 % 60), static_cast<std::uint16_t>(ms % 1000)};
        float values[12];
        for (std::size_t k = 0; k < 12; ++k) values[k] = (signals.*kSignalFields[k].member).load();
        char line[kRecordLineMax];
        const std::size_t n = ComposeRecordLine(time, values, line);
        if (std::fwrite(line, 1, n, stdout) != n) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
