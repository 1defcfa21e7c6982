// Writes the record of a made-up one-minute drive, as the recorder would
// have written it: CAN frames built from a driving script go through the
// real decoder, and every 100 ms a line is composed from the decoded values.
// For trying record-plot without a car, and for its tests.
//
//   record-sample [-s H:M:S] [-n LINES] > record.txt
// -s  clock time of the first line (default 16:42:5); 23:59:50 shows a drive
//     across midnight
// -n  number of lines, 100 ms apart (default 600)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder/decode_frame.h"
#include "recorder/recorder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

CanFrameEntry Frame(std::int32_t id) {
    CanFrameEntry e;
    e.id = id;
    e.dlc = 8;
    return e;
}

std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); }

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
    m.steering = 180.0 * std::sin(2 * kPi * t / 20.0) * std::exp(-std::pow((t - 25.0) / 15.0, 2));
    m.rate = std::fabs(180.0 * 2 * kPi / 20.0 * std::cos(2 * kPi * t / 20.0)) * std::exp(-std::pow((t - 25.0) / 15.0, 2));
    const bool braking = t > 38.0 && t < 46.0;
    m.throttle = braking ? 0.0 : 25.0 + 20.0 * std::sin(t / 3.0) + (t < 5.0 ? 30.0 : 0.0);
    m.brake = braking ? 12.0 * std::sin(kPi * (t - 38.0) / 8.0) : 0.0;
    m.speed = t < 38.0 ? 25.0 * (1 - std::exp(-t / 6.0)) : t < 46.0 ? 25.0 * (1 - (t - 38.0) / 8.0) * 0.9 : 2.0 * (t - 46.0);
    if (m.speed < 0) m.speed = 0;
    return m;
}

// distance: metres driven so far.
void Feed(double t, double distance, VehicleSignals& s) {
    const Moment m = Drive(t);
    CanFrameEntry f = Frame(0x264);
    const auto raw = static_cast<std::uint16_t>(std::lround((m.steering + 780.0) * 10.0));
    f.data[2] = Byte(m.rate / 4.0);
    f.data[3] = static_cast<std::uint8_t>(raw >> 8);
    f.data[4] = static_cast<std::uint8_t>(raw & 0xFF);
    DecodeSignals(f, s);

    f = Frame(0x279);
    f.data[0] = Byte(m.throttle / 0.392);
    DecodeSignals(f, s);

    f = Frame(0x28C);
    f.data[1] = Byte(m.brake / 0.1);
    DecodeSignals(f, s);

    // Two slowly moving values with a masked high byte of 0 or 1.
    f = Frame(0x268);
    const auto a = static_cast<std::uint16_t>(256 + std::lround(120 * std::sin(t / 7.0)));
    const auto b = static_cast<std::uint16_t>(256 + std::lround(100 * std::sin(t / 7.0 + 0.6)));
    f.data[1] = static_cast<std::uint8_t>(a >> 8);
    f.data[2] = static_cast<std::uint8_t>(a & 0xFF);
    f.data[4] = static_cast<std::uint8_t>(b >> 8);
    f.data[5] = static_cast<std::uint8_t>(b & 0xFF);
    DecodeSignals(f, s);

    f = Frame(0x3B6);
    const auto c = static_cast<std::uint16_t>(std::lround(60 + 50 * std::sin(t / 4.0) + m.brake * 10));
    f.data[0] = static_cast<std::uint8_t>(c >> 8);
    f.data[1] = static_cast<std::uint8_t>(c & 0xFF);
    DecodeSignals(f, s);

    f = Frame(0x260);
    const auto v = static_cast<std::uint16_t>(std::lround(m.speed / 0.05625));
    f.data[4] = static_cast<std::uint8_t>(v >> 8);
    f.data[5] = static_cast<std::uint8_t>(v & 0xFF);
    DecodeSignals(f, s);

    // Two odometer-style counters in tenths, kept below the decoder's wrap
    // point (327.67).
    f = Frame(0x605);
    const auto trip = static_cast<std::uint16_t>(std::lround(distance / 3.0 * 10.0));
    const auto total = static_cast<std::uint16_t>(std::lround((200.0 + distance / 3.0) * 10.0));
    f.data[0] = static_cast<std::uint8_t>(trip & 0xFF);
    f.data[1] = static_cast<std::uint8_t>(trip >> 8);
    f.data[2] = static_cast<std::uint8_t>(total & 0xFF);
    f.data[3] = static_cast<std::uint8_t>(total >> 8);
    DecodeSignals(f, s);

    // Two signed counts in units of 1e-7, drifting with the drive.
    f = Frame(0x601);
    const auto lat = static_cast<std::int32_t>(356812000 + std::lround(distance * 90.0));
    const auto lon = static_cast<std::int32_t>(1397671000 + std::lround(distance * 400.0 * std::sin(t / 10.0)));
    for (int i = 0; i < 4; ++i) {
        f.data[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(lat) >> (8 * i));
        f.data[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(lon) >> (8 * i));
    }
    DecodeSignals(f, s);
}

int Usage() {
    std::fprintf(stderr, "usage: record-sample [-s H:M:S] [-n LINES] > record.txt\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned h = 16, m = 42, sec = 5;
    long lines = 600;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%u:%u:%u", &h, &m, &sec) != 3 || h > 23 || m > 59 || sec > 59) return Usage();
        } else if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
            lines = std::strtol(argv[++i], nullptr, 10);
            if (lines < 1 || lines > 10'000'000) return Usage();
        } else {
            return Usage();
        }
    }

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
