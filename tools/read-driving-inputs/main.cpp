// Prints the driving-input record that Velmar publishes, as any other
// program would read it (read-only, never creating it).
//
//   read-driving-inputs                 one line: "SteeringAngle GasPedal BreakPedal"
//   read-driving-inputs --watch MS [--count N]   a line every MS milliseconds
//   read-driving-inputs --check         exit 0 when a live record exists, 3 when none
//
// Exit codes: 0 ok, 2 usage, 3 no record held by any program, 4 refused
// (wrong size, another user's object, not a shared memory object, or a system
// error; the reason is printed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shared_record/shared_record.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: read-driving-inputs [--check | --watch MS [--count N]]\n");
    return 2;
}

bool ParsePositive(const char* text, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    long watchMs = 0, count = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) check = true;
        else if (std::strcmp(argv[i], "--watch") == 0 && i + 1 < argc && ParsePositive(argv[i + 1], watchMs)) ++i;
        else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc && ParsePositive(argv[i + 1], count)) ++i;
        else return Usage();
    }

    const SharedRecordHandle h = OpenSharedRecordForReading();
    if (h.status == ShmStatus::NotFound) {
        if (!check) std::fprintf(stderr, "read-driving-inputs: %s\n", ShmStatusText(h.status));
        return 3;
    }
    if (h.status != ShmStatus::Ok) {
        if (h.sysError != 0)
            std::fprintf(stderr, "read-driving-inputs: %s (%s)\n", ShmStatusText(h.status), std::strerror(h.sysError));
        else
            std::fprintf(stderr, "read-driving-inputs: %s\n", ShmStatusText(h.status));
        return 4;
    }
    const TShareMsg* view = MapSharedRecordForReading(h.handle);
    if (view == nullptr) {
        CloseSharedRecord(h.handle);
        std::fprintf(stderr, "read-driving-inputs: the record could not be mapped\n");
        return 4;
    }
    if (!check) {
        std::printf("SteeringAngle GasPedal BreakPedal\n");
        for (long n = 0;; ++n) {
            float s, g, b;
            ReadDrivingInputs(view, s, g, b);
            std::printf("%.7g %.7g %.7g\n", s, g, b);
            std::fflush(stdout);
            if (watchMs == 0 || (count > 0 && n + 1 >= count)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(watchMs));
        }
    }
    UnmapSharedRecord(view);
    CloseSharedRecord(h.handle);
    return 0;
}
