// A stand-in for the bridge in the relay tests: creates the shared record as
// the bridge does and holds it, storing the three fields exactly as given
// (SteeringAngle, GasPedal, BreakPedal, no conversion) whenever FILE holds a
// new line "S G B". Runs until SIGTERM or SIGINT, then releases the record.
//   record_source FILE
// Prints "ready" once it holds the record. Exit status 10 + the record's
// status when it cannot be created, 2 for a bad command line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shared_record/shared_record.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_source FILE\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    const SharedRecord r = CreateSharedRecord();
    if (r.status != ShmStatus::Ok) return 10 + static_cast<int>(r.status);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string last;
    while (gStop == 0) {
        std::ifstream in(argv[1]);
        std::string line;
        if (in && std::getline(in, line) && line != last) {
            std::istringstream fields(line);
            float s = 0, g = 0, b = 0;
            if (fields >> s >> g >> b) {
                share_msg::StoreField(r.view->SteeringAngle, s);
                share_msg::StoreField(r.view->GasPedal, g);
                share_msg::StoreField(r.view->BreakPedal, b);
                last = line;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ReleaseSharedRecord(r.mapping, r.view);
    return 0;
}
