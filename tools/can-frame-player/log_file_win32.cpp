/*
 * Implements the log file functions over the Windows C runtime's descriptors. OpenLogFile returns
 * a descriptor with its kind and size, and the caller passes that descriptor to the other
 * functions. Standard input is duplicated, so closing the log leaves descriptor 0 open.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "log_file.h"

LogFile OpenLogFile(const std::string& path) {
    LogFile f;
    // The runtime opens no directory: it is told apart beforehand.
    struct _stat64 named {};
    if (path != "-" && _stat64(path.c_str(), &named) == 0 && (named.st_mode & _S_IFMT) == _S_IFDIR) {
        f.directory = true;
        return f;
    }
    // Paths as the C runtime takes them (the process's code page).
    f.fd = path == "-" ? _dup(0) : _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (f.fd < 0) {
        f.error = errno;
        return f;
    }
    // A duplicate keeps the mode of standard input; in text mode a Ctrl+Z byte would end the log
    // early.
    if (path == "-") _setmode(f.fd, _O_BINARY);
    struct _stat64 st {};
    if (_fstat64(f.fd, &st) != 0) {
        f.error = errno;
        _close(f.fd);
        f.fd = -1;
        return f;
    }
    f.directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
    f.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    f.size = f.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return f;
}

std::ptrdiff_t ReadLogFile(int fd, char* buffer, std::size_t size, int& error) {
    // _read rejects counts above INT_MAX, so a larger request is shortened.
    const int n = _read(fd, buffer, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
    if (n >= 0) return n;
    error = errno;
    return -1;
}

bool RewindLogFile(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0; }

void CloseLogFile(int fd) { _close(fd); }
