// The bridge's side of the shared record for tests, as a process of its own
// (on Windows: the named mapping "ucwinroadwithcan").
//   record_writer publish S T B
//       creates the record, publishes steering S, throttle T, brake B as
//       Velmar does (PublishDrivingInputs), releases it, exits 0
//   record_writer play READY GO HOLD_MS S G B [S G B]...
//       creates the record, stores the first three fields as given
//       (SteeringAngle, GasPedal, BreakPedal, no conversion), creates the
//       file READY, waits (at most 20 s) for the file GO (the reader has the
//       record open), then holds each triple HOLD_MS ms before storing the
//       next; after the last one's HOLD_MS releases the record, exits 0
// Exit status 10 + the record's status when it cannot be created, 2 for a
// bad command line, 3 when READY cannot be written, 4 when GO never came.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "shared_record/shared_record.h"

namespace {

float Arg(const char* text) { return std::strtof(text, nullptr); }

int Usage() {
    std::fprintf(stderr, "usage: record_writer publish S T B | play READY GO HOLD_MS S G B [S G B]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool publish = argc == 5 && std::strcmp(argv[1], "publish") == 0;
    const bool play = argc >= 8 && (argc - 5) % 3 == 0 && std::strcmp(argv[1], "play") == 0;
    if (!publish && !play) return Usage();
    const SharedRecord r = CreateSharedRecord();
    if (r.status != ShmStatus::Ok) return 10 + static_cast<int>(r.status);
    if (publish) {
        PublishDrivingInputs(r.view, Arg(argv[2]), Arg(argv[3]), Arg(argv[4]));
        ReleaseSharedRecord(r.mapping, r.view);
        return 0;
    }
    const auto hold = std::chrono::milliseconds(std::atol(argv[4]));
    for (int i = 5; i + 2 < argc; i += 3) {
        share_msg::StoreField(r.view->SteeringAngle, Arg(argv[i]));
        share_msg::StoreField(r.view->GasPedal, Arg(argv[i + 1]));
        share_msg::StoreField(r.view->BreakPedal, Arg(argv[i + 2]));
        if (i == 5) {
            std::FILE* ready = std::fopen(argv[2], "w");
            if (ready == nullptr || std::fclose(ready) != 0) {
                ReleaseSharedRecord(r.mapping, r.view);
                return 3;
            }
            // Hold the first values until the reader says it holds the
            // record: a writer that ran its course before that would take
            // the record with it, however slow the machine.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!std::filesystem::exists(argv[3])) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    ReleaseSharedRecord(r.mapping, r.view);
                    return 4;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        std::this_thread::sleep_for(hold);
    }
    ReleaseSharedRecord(r.mapping, r.view);
    return 0;
}
