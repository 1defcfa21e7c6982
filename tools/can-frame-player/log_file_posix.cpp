#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log_file.h"

LogFile OpenLogFile(const std::string& path) {
    LogFile f;
    f.fd = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) {
        f.error = errno;
        return f;
    }
    struct stat st {};
    if (fstat(f.fd, &st) != 0) {
        f.error = errno;
        close(f.fd);
        f.fd = -1;
        return f;
    }
    f.directory = S_ISDIR(st.st_mode);
    f.regular = S_ISREG(st.st_mode);
    f.size = f.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return f;
}

std::ptrdiff_t ReadLogFile(int fd, char* buffer, std::size_t size, int& error) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) return n;
    // SIGINT or SIGTERM while waiting on a pipe: the player is to stop, and
    // this is where its log ends.
    if (errno == EINTR) return 0;
    error = errno;
    return -1;
}

bool RewindLogFile(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

void CloseLogFile(int fd) { close(fd); }
