// The record file as one tick uses it (platform code): opened for appending,
// created if missing, written in one piece or not at all, closed again.
#pragma once

#include <cstddef>
#include <cstdint>

// A descriptor (POSIX) or a file handle (Windows); kNoAppendFile means none.
using AppendFile = std::intptr_t;
inline constexpr AppendFile kNoAppendFile = -1;

// Opens `path` for writing at its end, creating an empty file if there is
// none (read and write for everybody, less the umask, as fopen "ab" does).
AppendFile OpenForAppend(const char* path) noexcept;

// Writes all `length` bytes after the file's current end. When the file
// system takes only part of them (full, a size limit, an I/O error), the file
// is cut back to the length it had before, so that it never ends in a
// fragment of these bytes, and false is returned. The cut assumes that
// nobody else writes to the file meanwhile.
bool AppendWhole(AppendFile file, const char* bytes, std::size_t length) noexcept;

// Closes the file; false when the system reports an error. kNoAppendFile is
// accepted and ignored.
bool CloseAppendFile(AppendFile file) noexcept;
