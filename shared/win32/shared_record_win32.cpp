// Windows named mapping backed by the paging file. The system keeps the
// object alive while any process holds a handle, which is exactly the
// lifetime the two sides rely on. An existing section smaller than the
// record cannot be mapped with a 12-byte view (MapViewOfFile refuses it), and
// a larger one is harmless, so no size check is needed here.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "shared_record/shared_record.h"

namespace {

MappingHandle ToHandle(HANDLE h) { return reinterpret_cast<MappingHandle>(h); }
HANDLE ToNative(MappingHandle h) { return reinterpret_cast<HANDLE>(h); }

// ERROR_INVALID_HANDLE is what both calls report when the name belongs to
// another kind of named object (an event, a mutex, a semaphore, ...).
ShmStatus FromLastError(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND: return ShmStatus::NotFound;
        case ERROR_ACCESS_DENIED: return ShmStatus::AccessDenied;
        case ERROR_INVALID_HANDLE: return ShmStatus::NotSharedMemory;
        default: return ShmStatus::SystemError;
    }
}

}  // namespace

SharedRecord CreateSharedRecord() noexcept {
    SharedRecord r;
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  static_cast<DWORD>(kShareMemSize), kShareMemName);
    if (h == nullptr) {
        r.sysError = static_cast<int>(GetLastError());
        r.status = FromLastError(static_cast<DWORD>(r.sysError));
        return r;
    }
    const bool joined = GetLastError() == ERROR_ALREADY_EXISTS;
    void* view = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kShareMemSize);
    if (view == nullptr) {
        r.sysError = static_cast<int>(GetLastError());
        r.status = FromLastError(static_cast<DWORD>(r.sysError));
        CloseHandle(h);
        return r;
    }
    r.mapping = ToHandle(h);
    r.view = static_cast<TShareMsg*>(view);
    r.status = ShmStatus::Ok;
    r.joined = joined;
    return r;
}

void ReleaseSharedRecord(MappingHandle mapping, TShareMsg* view) noexcept {
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != 0) CloseHandle(ToNative(mapping));
}

SharedRecordHandle OpenSharedRecordForReading() noexcept {
    SharedRecordHandle r;
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, kShareMemNameW);
    if (h == nullptr) {
        r.sysError = static_cast<int>(GetLastError());
        r.status = FromLastError(static_cast<DWORD>(r.sysError));
        return r;
    }
    r.handle = ToHandle(h);
    r.status = ShmStatus::Ok;
    return r;
}

const TShareMsg* MapSharedRecordForReading(MappingHandle handle) noexcept {
    if (handle == 0) return nullptr;
    return static_cast<const TShareMsg*>(MapViewOfFile(ToNative(handle), FILE_MAP_READ, 0, 0, kShareMemSize));
}

void UnmapSharedRecord(const TShareMsg* view) noexcept {
    if (view != nullptr) UnmapViewOfFile(view);
}

void CloseSharedRecord(MappingHandle handle) noexcept {
    if (handle != 0) CloseHandle(ToNative(handle));
}

// A paging-file section cannot be made smaller by anybody: no view of ours
// is ever cut short, and there is no fault to let through.
bool SharedRecordCut(const TShareMsg*) noexcept { return false; }
void LetRecordFaultsReachTheGuard() noexcept {}
