/*
 * Restarts the program under the launcher script, or warns and lets it go on; the environment
 * variable marks the restarted one and so prevents an endless chain.
 */
#include "private_shm.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run_process.h"

void EnterPrivateShm(char** argv) {
    const char* already = std::getenv("VELMAR_PRIVATE_SHM");
    if (already != nullptr && std::strcmp(already, "1") == 0) return;
    const char* launcher = VELMAR_PRIVATE_SHM_LAUNCHER;
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // A trial run with "true" comes first, because a successful execv leaves nobody here to fall
    // back.
    if (n > 0 && RunProcess({launcher, "true"}).exitCode == 0) {
        std::vector<char*> args{const_cast<char*>(launcher), self};
        for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
        args.push_back(nullptr);
        // execv discards unflushed stdio buffers with the old program.
        std::fflush(nullptr);
        execv(launcher, args.data());
        std::perror(launcher);  // the launcher is there but would not start: go on without it
    }
    std::fprintf(stderr,
                 "%s: no private /dev/shm can be made here (unshare failed): this run uses the machine's own "
                 "shared record \"ucwinroadwithcan\"\n",
                 argv[0]);
}
