// Appending on POSIX systems: a plain descriptor with O_APPEND, so the bytes
// go to the end and no stream buffer keeps any of them for a later write.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "recorder/append_file.h"

AppendFile OpenForAppend(const char* path) noexcept {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd == -1 && errno == EINTR);
    return fd == -1 ? kNoAppendFile : static_cast<AppendFile>(fd);
}

bool AppendWhole(AppendFile file, const char* bytes, std::size_t length) noexcept {
    if (file == kNoAppendFile) return false;
    const int fd = static_cast<int>(file);
    const off_t start = lseek(fd, 0, SEEK_END);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == -1 && errno == EINTR) continue;
        // A short write is followed by one that fails (EFBIG, ENOSPC, EIO):
        // remove what did get in. Something that cannot be cut back or
        // told its length (a device such as /dev/full) kept nothing anyway.
        if (start != -1) {
            int rc;
            do {
                rc = ftruncate(fd, start);
            } while (rc == -1 && errno == EINTR);
        }
        return false;
    }
    return true;
}

bool CloseAppendFile(AppendFile file) noexcept {
    if (file == kNoAppendFile) return true;
    // Linux closes the descriptor even when close reports EINTR: never retry.
    return close(static_cast<int>(file)) == 0;
}
