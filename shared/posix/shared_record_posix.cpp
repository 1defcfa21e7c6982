// POSIX shared memory with the lifetime of a Windows named mapping.
//
// shm_open objects outlive their processes, Windows mappings do not. We count
// holders with open-file-description locks (F_OFD_SETLK) on byte 0 of the
// object: every holder keeps a read lock for as long as it holds the object,
// and the kernel drops it when the holder closes or dies.
//
//  * A creator first tries the write lock. If it gets it, nobody holds the
//    object: it is new, or a leftover of a crashed holder, and is reset to 12
//    zero bytes. Otherwise live holders exist and their memory is reused.
//    The write lock is then turned into a read lock atomically (fcntl lock
//    conversion is atomic, unlike flock's).
//  * A reader first asks F_OFD_GETLK whether anybody holds the object. If
//    nobody does, the name is a leftover (or a creator's object that is not
//    locked yet) and counts as absent, and the reader lets go without ever
//    locking it, so that it cannot make the next creator take a leftover for
//    a live record. Otherwise it takes a read lock and asks again. An empty
//    object counts as absent too: a creator has made it and not yet given it
//    its 12 bytes (or died in between).
//  * A creator that finds the object empty but held steps back and tries
//    again: the holder is a reader that came between the creation and the
//    first 12 bytes, and lets go as soon as it sees the object empty.
//  * The bridge, on release, tries to upgrade to the write lock; if that
//    succeeds it is the last holder and unlinks the name. A reader, whose
//    descriptor is read-only and cannot take a write lock, never unlinks: a
//    name left behind by a last reader holds no lock, and by the rules above
//    it is treated exactly as absent.
//  * After taking its lock, every opener checks that the name still refers to
//    the object it opened (a last holder may have unlinked it meanwhile) and
//    starts again if not.
//
// The handle value is the descriptor plus one, so that 0 means none.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "record_guard.h"
#include "shared_record/shared_record.h"

namespace {

constexpr char kPosixName[] = "/ucwinroadwithcan";
static_assert(sizeof(kPosixName) == sizeof(kShareMemName) + 1);

MappingHandle ToHandle(int fd) { return static_cast<MappingHandle>(fd) + 1; }
int ToFd(MappingHandle h) { return static_cast<int>(h - 1); }

int LockByte0(int fd, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    int rc;
    do {
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

// True when some other open description holds a lock on byte 0.
bool OthersHold(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) == -1) return true;  // cannot tell: assume live
    return fl.l_type != F_UNLCK;
}

// Read lock without hanging on a foreign holder that keeps a write lock:
// our creators hold it only for a few system calls.
bool ReadLockBounded(int fd) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(1);
    while (LockByte0(fd, F_RDLCK, false) == -1) {
        if (errno != EAGAIN && errno != EACCES) return false;
        if (steady_clock::now() > deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// What a failed shm_open says about the name. ENXIO (socket, device without
// a driver), ENODEV, EISDIR, ELOOP (a symbolic link; the C library opens with
// O_NOFOLLOW) and EINVAL (glibc reports a directory so; our name itself is
// valid) all mean that something other than a shared memory object holds it.
ShmStatus FromOpenError(int err) {
    switch (err) {
        case ENOENT: return ShmStatus::NotFound;
        case EACCES: return ShmStatus::AccessDenied;
        case ENXIO:
        case ENODEV:
        case EISDIR:
        case EINVAL:
        case ELOOP: return ShmStatus::NotSharedMemory;
        default: return ShmStatus::SystemError;
    }
}

// What an opening step ended with: the descriptor, or the status to report
// and the system's error number behind it (0 where there is none).
struct Opened {
    int fd = -1;
    ShmStatus status = ShmStatus::SystemError;
    int err = 0;
};

// A step that failed for `status`; fd, if open, is closed.
Opened Failed(ShmStatus status, int err, int fd = -1) {
    if (fd != -1) close(fd);
    return {-1, status, err};
}

// A system call that failed: errno is taken before fd is closed.
Opened FromErrno(int fd = -1) { return Failed(ShmStatus::SystemError, errno, fd); }

// shm_open onto a descriptor above the standard ones. A program started with
// standard output or error closed would otherwise get one of them for the
// record, and the next line it prints would be written into the record (its
// programs open /dev/null there first; this holds for any caller). -1 with
// errno set when it cannot be had.
int ShmOpen(int flags, mode_t mode) {
    const int fd = shm_open(kPosixName, flags, mode);
    if (fd == -1 || fd > 2) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    close(fd);
    errno = err;
    return high;
}

// Opens the name and makes sure it is a shared memory object (a regular file
// of the shm file system) before anything else is done with it. O_NONBLOCK
// keeps the open itself from waiting: anyone may put a FIFO under our name,
// and a plain open of a FIFO for reading blocks until a writer comes. The
// flag changes nothing for a regular file, so it is left set.
Opened OpenNamed(int flags, mode_t mode) {
    const int fd = ShmOpen(flags | O_NONBLOCK, mode);
    if (fd == -1) {
        const int err = errno;
        return Failed(FromOpenError(err), err);
    }
    struct stat st {};
    if (fstat(fd, &st) == -1) return FromErrno(fd);
    if (!S_ISREG(st.st_mode)) return Failed(ShmStatus::NotSharedMemory, 0, fd);
    return {fd, ShmStatus::Ok, 0};
}

enum class NameCheck { Same, Changed, Error };

// Does the name still refer to the object behind fd?
NameCheck StillNamed(int fd) {
    struct stat mine {}, named {};
    if (fstat(fd, &mine) == -1) return NameCheck::Error;
    const int other = ShmOpen(O_RDONLY | O_NONBLOCK, 0);
    if (other == -1) return errno == ENOENT ? NameCheck::Changed : NameCheck::Error;
    const int rc = fstat(other, &named);
    close(other);
    if (rc == -1) return NameCheck::Error;
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino ? NameCheck::Same : NameCheck::Changed;
}

// Opens the name and takes a holder's lock with lock(fd), which is false,
// errno set, when it cannot. A last holder may have unlinked the name
// meanwhile: then the object we hold is nobody's and we start again.
template <class Lock>
Opened OpenHeld(int flags, mode_t mode, Lock lock) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Opened opened = OpenNamed(flags, mode);
        if (opened.fd == -1) return opened;
        if (!lock(opened.fd)) return FromErrno(opened.fd);
        switch (StillNamed(opened.fd)) {
            case NameCheck::Same: return opened;
            case NameCheck::Error: return FromErrno(opened.fd);
            case NameCheck::Changed: close(opened.fd); break;
        }
    }
    return Failed(ShmStatus::SystemError, EAGAIN);
}

// A creator's lock: the write lock when nobody else holds the object (alone
// is then true), otherwise a read lock beside the live holders.
bool LockAsCreator(int fd, bool& alone) {
    for (;;) {
        alone = LockByte0(fd, F_WRLCK, false) == 0;
        if (alone) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        if (!ReadLockBounded(fd)) return false;
        if (OthersHold(fd)) return true;
        // The other holders left between our two attempts: try again to
        // take the object over exclusively.
    }
}

// Only objects of our own user, closed to everybody else, are trusted: a
// record planted by another user would otherwise steer the car.
ShmStatus CheckObject(int fd, bool mayBeEmpty) {
    struct stat st {};
    if (fstat(fd, &st) == -1) return ShmStatus::SystemError;
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return ShmStatus::AccessDenied;
    if (st.st_size == static_cast<off_t>(kShareMemSize)) return ShmStatus::Ok;
    if (st.st_size == 0 && mayBeEmpty) return ShmStatus::Ok;
    return ShmStatus::WrongSize;
}

template <class Result>
Result Fail(Result r, const Opened& why) {
    r.status = why.status;
    r.sysError = why.err;
    return r;
}

}  // namespace

// The size of the object behind fd; -1 when it cannot be told.
off_t SizeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == -1 ? -1 : st.st_size;
}

SharedRecord CreateSharedRecord() noexcept {
    SharedRecord r;
    bool alone = false;
    Opened opened;
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(1);
    for (;;) {
        opened = OpenHeld(O_RDWR | O_CREAT, 0600, [&alone](int fd) { return LockAsCreator(fd, alone); });
        // Empty, yet held: a reader looked in before the 12 bytes were there
        // and is about to let go (it counts an empty object as absent).
        if (opened.fd == -1 || alone || SizeOf(opened.fd) != 0 || steady_clock::now() > deadline) break;
        close(opened.fd);
        std::this_thread::sleep_for(microseconds(200));
    }
    // With O_CREAT, ENOENT means the shm file system itself is missing.
    if (opened.status == ShmStatus::NotFound) opened.status = ShmStatus::SystemError;
    if (opened.fd == -1) return Fail(r, opened);
    const int fd = opened.fd;

    const ShmStatus checked = CheckObject(fd, alone);
    if (checked != ShmStatus::Ok) return Fail(r, Failed(checked, 0, fd));

    if (alone) {
        // New, or left behind by a holder that died: start all zero.
        if (ftruncate(fd, 0) == -1 || ftruncate(fd, static_cast<off_t>(kShareMemSize)) == -1)
            return Fail(r, FromErrno(fd));
        if (LockByte0(fd, F_RDLCK, false) == -1) return Fail(r, FromErrno(fd));
    }

    void* p = mmap(nullptr, kShareMemSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return Fail(r, FromErrno(fd));
    if (!GuardRecordView(p, PROT_READ | PROT_WRITE)) {
        const Opened failed = FromErrno(fd);
        munmap(p, kShareMemSize);
        return Fail(r, failed);
    }
    r.mapping = ToHandle(fd);
    r.view = static_cast<TShareMsg*>(p);
    r.status = ShmStatus::Ok;
    r.joined = !alone;
    return r;
}

void ReleaseSharedRecord(MappingHandle mapping, TShareMsg* view) noexcept {
    if (view != nullptr) {
        UnguardRecordView(view);
        munmap(view, kShareMemSize);
    }
    if (mapping == 0) return;
    const int fd = ToFd(mapping);
    // The write lock is granted only when no other process holds the object;
    // holding it, nobody can join until we have removed the name.
    if (LockByte0(fd, F_WRLCK, false) == 0 && StillNamed(fd) == NameCheck::Same) shm_unlink(kPosixName);
    close(fd);
}

SharedRecordHandle OpenSharedRecordForReading() noexcept {
    SharedRecordHandle r;
    bool nobodyHolds = false;
    const Opened opened = OpenHeld(O_RDONLY, 0, [&nobodyHolds](int fd) {
        nobodyHolds = !OthersHold(fd);
        return nobodyHolds || ReadLockBounded(fd);
    });
    if (opened.fd == -1) return Fail(r, opened);
    const int fd = opened.fd;
    if (nobodyHolds) return Fail(r, Failed(ShmStatus::NotFound, 0, fd));
    // A foreign or odd-sized object is refused with its reason before
    // anything else; an object nobody holds is a leftover, and an empty one
    // is still being made: both count as absent.
    ShmStatus checked = CheckObject(fd, true);
    if (checked == ShmStatus::Ok && (SizeOf(fd) == 0 || !OthersHold(fd))) checked = ShmStatus::NotFound;
    if (checked == ShmStatus::Ok) checked = CheckObject(fd, false);
    if (checked != ShmStatus::Ok) return Fail(r, Failed(checked, 0, fd));
    r.handle = ToHandle(fd);
    r.status = ShmStatus::Ok;
    return r;
}

const TShareMsg* MapSharedRecordForReading(MappingHandle handle) noexcept {
    if (handle == 0) return nullptr;
    void* p = mmap(nullptr, kShareMemSize, PROT_READ, MAP_SHARED, ToFd(handle), 0);
    if (p == MAP_FAILED) return nullptr;
    if (!GuardRecordView(p, PROT_READ)) {
        const int err = errno;
        munmap(p, kShareMemSize);
        errno = err;
        return nullptr;
    }
    return static_cast<const TShareMsg*>(p);
}

void UnmapSharedRecord(const TShareMsg* view) noexcept {
    if (view == nullptr) return;
    UnguardRecordView(view);
    munmap(const_cast<TShareMsg*>(view), kShareMemSize);
}

void CloseSharedRecord(MappingHandle handle) noexcept {
    if (handle != 0) close(ToFd(handle));
}
