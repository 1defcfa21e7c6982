// Appending on Windows: a file handle positioned at the end before the write,
// shared for reading and writing as the C run-time's fopen shares it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "recorder/append_file.h"

namespace {
HANDLE ToNative(AppendFile file) { return reinterpret_cast<HANDLE>(file); }
}  // namespace

// INVALID_HANDLE_VALUE is -1, the same as kNoAppendFile.
AppendFile OpenForAppend(const char* path) noexcept {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoAppendFile : reinterpret_cast<AppendFile>(h);
}

bool AppendWhole(AppendFile file, const char* bytes, std::size_t length) noexcept {
    if (file == kNoAppendFile) return false;
    HANDLE h = ToNative(file);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, &start, FILE_END)) return false;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t left = length - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD n = 0;
        if (WriteFile(h, bytes + done, chunk, &n, nullptr) && n > 0) {
            done += n;
            continue;
        }
        // The disk is full or the write failed, possibly after part of the
        // bytes got in: remove them.
        if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) SetEndOfFile(h);
        return false;
    }
    return true;
}

bool CloseAppendFile(AppendFile file) noexcept {
    if (file == kNoAppendFile) return true;
    return CloseHandle(ToNative(file)) != 0;
}
