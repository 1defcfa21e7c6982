// Both sides of the named driving-input record.
//
// The bridge creates the object, maps it read-write and publishes into it;
// the plug-in opens the existing object read-only and copies the three
// values out. The object lives while any process holds it: a bridge that is
// restarted while the plug-in still holds it gets the same memory back, and
// when the last holder lets go it is gone.
//
// Platform code lives in posix/ and win32/; the build picks one. Both report
// failures as the same status values.
#pragma once

#include <cstdint>

#include "shared_record/share_msg.h"

// Pointer-sized handle of the mapping; 0 means none.
using MappingHandle = std::uintptr_t;

enum class ShmStatus {
    Ok,
    NotFound,      // no live object of that name
    WrongSize,     // an object of that name exists but is not 12 bytes
    AccessDenied,  // the object belongs to another user or is open to others
    SystemError,   // any other refusal of the system; see sysError
    NotSharedMemory,  // the name is taken by something else: a FIFO, socket, device, directory, ...
};

const char* ShmStatusText(ShmStatus status) noexcept;

struct SharedRecord {
    MappingHandle mapping = 0;
    TShareMsg* view = nullptr;
    ShmStatus status = ShmStatus::SystemError;
    int sysError = 0;  // errno or GetLastError of the failing call
    bool joined = false;  // another live process held the object already
};

// Bridge side --------------------------------------------------------------

// Creates the object (or joins the one that a reader still holds) and maps a
// read-write view of its 12 bytes. A new object, and a leftover that no live
// process holds, read all zero. On failure mapping is 0 and view is null.
SharedRecord CreateSharedRecord() noexcept;

// Rewrites the record from the latest decoded values, in the order steering
// (offset 0), brake (offset 8), throttle (offset 4).
void PublishDrivingInputs(TShareMsg* view, float steering, float throttle, float brake) noexcept;

// Unmaps the view, then closes the handle. Either may be none.
void ReleaseSharedRecord(MappingHandle mapping, TShareMsg* view) noexcept;

// Reader side --------------------------------------------------------------

struct SharedRecordHandle {
    MappingHandle handle = 0;
    ShmStatus status = ShmStatus::SystemError;
    int sysError = 0;
};

// Opens the existing object for reading only (never creates it); the handle
// is not inherited by child processes.
SharedRecordHandle OpenSharedRecordForReading() noexcept;

// Maps a read-only view of the 12 bytes; null on failure or for handle 0.
const TShareMsg* MapSharedRecordForReading(MappingHandle handle) noexcept;

// Copies the three fields bit for bit (offsets 0, 4, 8, in that order).
inline void ReadDrivingInputs(const TShareMsg* view, float& steeringAngle, float& gasPedal,
                              float& brakePedal) noexcept {
    share_msg::CopyField(view->SteeringAngle, steeringAngle);
    share_msg::CopyField(view->GasPedal, gasPedal);
    share_msg::CopyField(view->BreakPedal, brakePedal);
}

void UnmapSharedRecord(const TShareMsg* view) noexcept;
void CloseSharedRecord(MappingHandle handle) noexcept;

// Either side ---------------------------------------------------------------

// Whether another program cut the object short (truncated it) under this
// view, as seen by a read or write of the view since. Such an access does
// not fault: the view goes on with a private page that started all zero, so
// that a reader reads zeros from then on and a writer's values reach nobody.
// The view stays so until it is unmapped; the object's other holders and
// anybody who opens it later are not affected by this view. Meant for slow
// paths (status lines); the copies in and out of the record stay as they are.
// False for null and for a view that is not a mapped record.
bool SharedRecordCut(const TShareMsg* view) noexcept;

// The cut is caught by the process's SIGBUS handler, which a thread that
// blocks SIGBUS never reaches: the system ends the process for the fault
// instead. A thread that a library starts with every signal blocked (Cyclone
// DDS's listener threads) calls this before it touches a view; after the
// first call on a thread it costs a thread-local test. Nothing on Windows.
void LetRecordFaultsReachTheGuard() noexcept;
