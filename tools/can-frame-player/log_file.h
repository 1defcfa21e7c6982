// The file or pipe a log is read from, as the platform opens it: POSIX file
// descriptors, or the Windows C runtime's (binary mode, no line-end
// translation). "-" is standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct LogFile {
    int fd = -1;            // -1: not opened (error says why, unless it is a directory)
    int error = 0;          // errno of the failed open
    bool directory = false;
    bool regular = false;   // a regular file: it can be read again from the start
    std::uint64_t size = 0; // of a regular file
};

LogFile OpenLogFile(const std::string& path);
// Bytes read, 0 at the end (also when a stop signal broke the wait), or -1
// with errno in `error`.
std::ptrdiff_t ReadLogFile(int fd, char* buffer, std::size_t size, int& error);
// Back to the first byte; false when it cannot be.
bool RewindLogFile(int fd);
void CloseLogFile(int fd);
