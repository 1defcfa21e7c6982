// A second process for the shared-record tests.
//   shm_peer read                 prints "<status> <steering> <gas> <brake>"
//   shm_peer publish S T B        creates, publishes, releases, exits 0
//   shm_peer publish-and-die S T B  creates, publishes, then dies without releasing
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared_record/shared_record.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "read") == 0) {
        const SharedRecordHandle h = OpenSharedRecordForReading();
        if (h.status != ShmStatus::Ok) {
            std::printf("%d\n", static_cast<int>(h.status));
            return 0;
        }
        const TShareMsg* view = MapSharedRecordForReading(h.handle);
        if (view == nullptr) return 3;
        float s = 0, g = 0, b = 0;
        ReadDrivingInputs(view, s, g, b);
        std::printf("0 %.9g %.9g %.9g\n", s, g, b);
        UnmapSharedRecord(view);
        CloseSharedRecord(h.handle);
        return 0;
    }
    if (argc == 5 && (std::strcmp(argv[1], "publish") == 0 || std::strcmp(argv[1], "publish-and-die") == 0)) {
        const SharedRecord r = CreateSharedRecord();
        if (r.status != ShmStatus::Ok) return 10 + static_cast<int>(r.status);
        PublishDrivingInputs(r.view, std::strtof(argv[2], nullptr), std::strtof(argv[3], nullptr),
                             std::strtof(argv[4], nullptr));
        if (std::strcmp(argv[1], "publish-and-die") == 0) std::raise(SIGKILL);
        ReleaseSharedRecord(r.mapping, r.view);
        return 0;
    }
    std::fprintf(stderr, "usage: shm_peer read | publish S T B | publish-and-die S T B\n");
    return 2;
}
