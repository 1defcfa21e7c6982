// A small file read whole without ever waiting on it: the bytes of a
// regular file of at most a given size, or why not. A FIFO, a socket, a
// device or a directory where the file should be (or a symbolic link to
// one) is refused as it is, never opened for reading, so nothing blocks on
// a FIFO that has no writer; the bytes come from the one descriptor whose
// kind and size were checked, so a file swapped in between is not read.
#pragma once

#include <cstddef>
#include <string>

struct SmallFile {
    enum class Status {
        Read,     // `bytes` hold the whole file
        Missing,  // there is no file of that name
        Refused,  // `error` says why ("is a FIFO (named pipe), not a file")
    };
    Status status = Status::Missing;
    std::string bytes;
    std::string error;
};

SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes);

// The refusal of a file larger than `maxBytes`: "is larger than 64 KiB".
std::string TooLargeText(std::size_t maxBytes);
