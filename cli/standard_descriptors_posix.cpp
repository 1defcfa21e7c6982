/*
 * Probes descriptors 0 to 2 in ascending order, fills each closed one with /dev/null and returns
 * false at the first failure, leaving earlier ones filled.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "standard_descriptors.h"

bool OpenClosedStandardDescriptors(const char* program) {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means closed; errno is read only after a -1, since success leaves it stale.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, which is this one: those below are
        // open by now. Inherited, as a standard descriptor is.
        int opened;
        do {
            // Read and write, as 0 is read from while 1 and 2 are written to.
            opened = open("/dev/null", O_RDWR);
        } while (opened == -1 && errno == EINTR);
        if (opened == -1) {
            std::fprintf(stderr, "%s: descriptor %d is closed and /dev/null cannot be opened onto it: %s\n", program,
                         fd, std::strerror(errno));
            return false;
        }
        if (opened != fd) {
            const bool moved = dup2(opened, fd) == fd;
            // Kept for the message, because close may overwrite what dup2 left in errno.
            const int err = errno;
            close(opened);
            if (!moved) {
                std::fprintf(stderr, "%s: descriptor %d is closed and /dev/null cannot be put there: %s\n", program,
                             fd, std::strerror(err));
                return false;
            }
        }
    }
    return true;
}
