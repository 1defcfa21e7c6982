#include <windows.h>

#include "same_file.h"

namespace {

// Paths are UTF-8 where they are valid UTF-8, else in the ANSI code page
// (as a command line's are).
HANDLE OpenForIdentity(const std::string& path) {
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // No access asked for: only the file's attributes are read. A folder
    // opens with FILE_FLAG_BACKUP_SEMANTICS only.
    constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (n > 0) {
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), wide.data(), n);
        return CreateFileW(wide.c_str(), 0, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    }
    return CreateFileA(path.c_str(), 0, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
}

bool Identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    if (path.empty()) return false;
    const HANDLE h = OpenForIdentity(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

bool Same(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return Identity(a, ia) && Identity(b, ib) && Same(ia, ib);
}

bool IsSameFileAsStandardInput(const std::string& path) {
    // Only a file on a disk has a volume and an index: a pipe's or the
    // console's handle is not asked (a pipe may be one a reader waits on).
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION ii{}, ip{};
    return GetFileInformationByHandle(in, &ii) != 0 && Identity(path, ip) && Same(ii, ip);
}
