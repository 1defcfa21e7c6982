// Keeps a holder alive when another program cuts the object short under its
// mapping (a truncate of /dev/shm/ucwinroadwithcan, which only a program of
// the same user can do). An access to a mapped page past the end of its file
// raises SIGBUS, whose default action ends the process. The guard, as
// Wayland compositors guard their clients' memory pools, catches that fault
// in the process-wide SIGBUS handler: when the faulting address lies in a
// guarded view, a private page that starts all zero is mapped over the view
// in its place (MAP_FIXED), the view is marked cut, and the access that
// faulted runs again and completes. Any other SIGBUS goes on to the handler
// that was there before ours, or, with none, ends the process as before.
//
// The copies in and out of the record are plain loads and stores: the guard
// costs them nothing. The views are kept in a small fixed table of atomics,
// which the handler reads without a lock or an allocation.
#pragma once

// Guards a view of kShareMemSize bytes mapped with `prot`; the handler is
// installed with the first view. False (errno EMFILE) when the table is
// full, or errno from sigaction when the handler cannot be installed.
bool GuardRecordView(const void* view, int prot) noexcept;
// Before the view is unmapped: the handler no longer takes faults there as
// the record's.
void UnguardRecordView(const void* view) noexcept;
