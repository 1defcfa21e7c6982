/*
 * Reads a whole file into memory up to a size limit, and tells apart a file that was read, one
 * that is absent and one that is refused with a reason. The kind of file is checked by path before
 * the open and again on the descriptor, because the path may change in between. The error texts
 * have no subject, so a caller can put the file's name in front.
 */
#include "gui/qt/small_file.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string KindText(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory, not a file";
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    return "is not a regular file";
}

SmallFile Refused(std::string why) {
    SmallFile out;
    out.status = SmallFile::Status::Refused;
    out.error = std::move(why);
    return out;
}

SmallFile Unreadable(int error) { return Refused(std::string("cannot be read: ") + std::strerror(error)); }

}  // namespace

SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes) {
    // stat first: a FIFO or a device is not even opened (opening some
    // devices does something).
    struct stat st {};
    // Only ENOENT gives the default SmallFile; another failure, such as a denied search in a
    // parent directory, is reported as Refused.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? SmallFile{} : Unreadable(errno);
    if (!S_ISREG(st.st_mode)) return Refused(KindText(st.st_mode));

    // O_NONBLOCK: should a FIFO have been put there since, the open does
    // not wait for a writer; fstat then tells.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? SmallFile{} : Unreadable(errno);
    SmallFile out;
    // No branch from here on returns early, so the descriptor reaches the one close below.
    if (::fstat(fd, &st) != 0) {
        out = Unreadable(errno);
    } else if (!S_ISREG(st.st_mode)) {
        out = Refused(KindText(st.st_mode));
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        out = Refused(TooLargeText(maxBytes));
    } else {
        // One byte more than allowed tells a file that grew since fstat.
        out.bytes.resize(maxBytes + 1);
        std::size_t got = 0;
        while (got < out.bytes.size()) {
            const ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
            // A signal interrupted the read before any byte came; it is simply tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                out = Unreadable(errno);
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A read error in the loop has already replaced out, and must not be turned into Read.
        if (out.status != SmallFile::Status::Refused) {
            // With a limit of 1024, a file of 1024 bytes is read whole, while a 1025th byte
            // refuses it.
            if (got > maxBytes) {
                out = Refused(TooLargeText(maxBytes));
            } else {
                out.bytes.resize(got);
                out.status = SmallFile::Status::Read;
            }
        }
    }
    ::close(fd);
    return out;
}

#else

SmallFile ReadSmallFile(const std::string&, std::size_t) {
    SmallFile out;
    out.status = SmallFile::Status::Refused;
    out.error = "cannot be read on this platform";
    return out;
}

#endif

// 65536 reads "64 KiB", while 1000 reads "1000 bytes".
std::string TooLargeText(std::size_t maxBytes) {
    return maxBytes % 1024 == 0 ? "is larger than " + std::to_string(maxBytes / 1024) + " KiB"
                                : "is larger than " + std::to_string(maxBytes) + " bytes";
}
