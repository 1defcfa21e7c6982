// A second process for the shared-record tests.
//   shm_peer read                 prints "<status> <steering> <gas> <brake>"
//   shm_peer publish S T B        creates, publishes, releases, exits 0
//   shm_peer publish-and-die S T B  creates, publishes, then dies without releasing
//   shm_peer hold reader|writer [--prior] STEP...
//       holds the record, opened as the plug-in opens it (reader) or created
//       as Velmar creates it (writer), and runs the steps in order:
//         touch PATH     creates PATH: says "ready" to the test
//         wait PATH      waits until PATH exists (at most 20 s, else exit 5)
//         read           prints "<intact|cut> <steering> <gas> <brake>"
//         publish S T B  publishes as Velmar does
//         foreign        touches a page of its own memory file after cutting
//                        that file short: a SIGBUS that is not the record's
//       then lets the record go and exits 0. --prior first installs a SIGBUS
//       handler of its own, which prints "prior handler" and exits 42.
//       Exit 10 + the status when the record cannot be had.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shared_record/shared_record.h"

namespace {

void PriorHandler(int) {
    static const char kSaid[] = "prior handler\n";
    (void)!write(1, kSaid, sizeof kSaid - 1);
    _exit(42);
}

// A fault in memory of this process's own that has nothing to do with the
// record: the file behind the page is cut short before the page is read.
int ForeignFault() {
    const int fd = memfd_create("shm_peer_foreign", 0);
    const long page = sysconf(_SC_PAGESIZE);
    if (fd == -1 || ftruncate(fd, page) != 0) return 6;
    void* p = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED || ftruncate(fd, 0) != 0) return 6;
    const volatile int* word = static_cast<const int*>(p);
    std::printf("survived a foreign fault: %d\n", *word);
    std::fflush(stdout);
    return 7;
}

bool WaitForFile(const char* path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int Hold(int argc, char** argv) {
    const bool writer = std::strcmp(argv[2], "writer") == 0;
    int i = 3;
    if (i < argc && std::strcmp(argv[i], "--prior") == 0) {
        std::signal(SIGBUS, PriorHandler);
        ++i;
    }
    SharedRecord w;
    SharedRecordHandle h;
    const TShareMsg* view = nullptr;
    if (writer) {
        w = CreateSharedRecord();
        if (w.status != ShmStatus::Ok) return 10 + static_cast<int>(w.status);
        view = w.view;
    } else {
        h = OpenSharedRecordForReading();
        if (h.status != ShmStatus::Ok) return 10 + static_cast<int>(h.status);
        view = MapSharedRecordForReading(h.handle);
        if (view == nullptr) return 3;
    }
    for (; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "touch" && i + 1 < argc) {
            std::ofstream(argv[++i]).flush();
        } else if (step == "wait" && i + 1 < argc) {
            if (!WaitForFile(argv[++i])) return 5;
        } else if (step == "read") {
            float s = 0, g = 0, b = 0;
            ReadDrivingInputs(view, s, g, b);
            std::printf("%s %.9g %.9g %.9g\n", SharedRecordCut(view) ? "cut" : "intact", s, g, b);
            std::fflush(stdout);
        } else if (step == "publish" && writer && i + 3 < argc) {
            PublishDrivingInputs(w.view, std::strtof(argv[i + 1], nullptr), std::strtof(argv[i + 2], nullptr),
                                 std::strtof(argv[i + 3], nullptr));
            i += 3;
        } else if (step == "foreign") {
            return ForeignFault();
        } else {
            std::fprintf(stderr, "shm_peer: bad step '%s'\n", step.c_str());
            return 2;
        }
    }
    if (writer) {
        ReleaseSharedRecord(w.mapping, w.view);
    } else {
        UnmapSharedRecord(view);
        CloseSharedRecord(h.handle);
    }
    return 0;
}

}  // namespace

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
    if (argc >= 3 && std::strcmp(argv[1], "hold") == 0 &&
        (std::strcmp(argv[2], "reader") == 0 || std::strcmp(argv[2], "writer") == 0))
        return Hold(argc, argv);
    std::fprintf(stderr,
                 "usage: shm_peer read | publish S T B | publish-and-die S T B | hold reader|writer [--prior] STEP...\n");
    return 2;
}
