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
//  * A reader takes a read lock and asks F_OFD_GETLK whether any other holder
//    exists. If none does, the name is a leftover and counts as absent.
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

struct Opened {
    int fd = -1;
    ShmStatus status = ShmStatus::SystemError;
    int err = 0;
};

// Opens the name and makes sure it is a shared memory object (a regular file
// of the shm file system) before anything else is done with it. O_NONBLOCK
// keeps the open itself from waiting: anyone may put a FIFO under our name,
// and a plain open of a FIFO for reading blocks until a writer comes. The
// flag changes nothing for a regular file, so it is left set.
Opened OpenNamed(int flags, mode_t mode) {
    Opened o;
    o.fd = shm_open(kPosixName, flags | O_NONBLOCK, mode);
    if (o.fd == -1) {
        o.err = errno;
        o.status = FromOpenError(o.err);
        return o;
    }
    struct stat st {};
    if (fstat(o.fd, &st) == -1) {
        o.err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        o.status = ShmStatus::NotSharedMemory;
    } else {
        o.status = ShmStatus::Ok;
        return o;
    }
    close(o.fd);
    o.fd = -1;
    return o;
}

enum class NameCheck { Same, Changed, Error };

// Does the name still refer to the object behind fd?
NameCheck StillNamed(int fd) {
    struct stat mine {}, named {};
    if (fstat(fd, &mine) == -1) return NameCheck::Error;
    const int other = shm_open(kPosixName, O_RDONLY | O_NONBLOCK, 0);
    if (other == -1) return errno == ENOENT ? NameCheck::Changed : NameCheck::Error;
    const int rc = fstat(other, &named);
    close(other);
    if (rc == -1) return NameCheck::Error;
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino ? NameCheck::Same : NameCheck::Changed;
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
Result Fail(Result r, ShmStatus status, int err, int fd) {
    if (fd != -1) close(fd);
    r.status = status;
    r.sysError = err;
    return r;
}

}  // namespace

SharedRecord CreateSharedRecord() noexcept {
    SharedRecord r;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Opened opened = OpenNamed(O_RDWR | O_CREAT, 0600);
        if (opened.fd == -1) {
            // With O_CREAT, ENOENT means the shm file system itself is missing.
            const ShmStatus status = opened.status == ShmStatus::NotFound ? ShmStatus::SystemError : opened.status;
            return Fail(r, status, opened.err, -1);
        }
        const int fd = opened.fd;

        bool alone = false;
        for (;;) {
            if (LockByte0(fd, F_WRLCK, false) == 0) {
                alone = true;
                break;
            }
            if (errno != EAGAIN && errno != EACCES) return Fail(r, ShmStatus::SystemError, errno, fd);
            if (!ReadLockBounded(fd)) return Fail(r, ShmStatus::SystemError, errno, fd);
            if (OthersHold(fd)) break;
            // The other holders left between our two attempts: try again to
            // take the object over exclusively.
        }

        const NameCheck named = StillNamed(fd);
        if (named == NameCheck::Changed) {
            close(fd);
            continue;
        }
        if (named == NameCheck::Error) return Fail(r, ShmStatus::SystemError, errno, fd);

        const ShmStatus checked = CheckObject(fd, alone);
        if (checked != ShmStatus::Ok) return Fail(r, checked, 0, fd);

        if (alone) {
            // New, or left behind by a holder that died: start all zero.
            if (ftruncate(fd, 0) == -1 || ftruncate(fd, static_cast<off_t>(kShareMemSize)) == -1)
                return Fail(r, ShmStatus::SystemError, errno, fd);
            if (LockByte0(fd, F_RDLCK, false) == -1) return Fail(r, ShmStatus::SystemError, errno, fd);
        }

        void* p = mmap(nullptr, kShareMemSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return Fail(r, ShmStatus::SystemError, errno, fd);
        r.mapping = ToHandle(fd);
        r.view = static_cast<TShareMsg*>(p);
        r.status = ShmStatus::Ok;
        return r;
    }
    return Fail(r, ShmStatus::SystemError, EAGAIN, -1);
}

void ReleaseSharedRecord(MappingHandle mapping, TShareMsg* view) noexcept {
    if (view != nullptr) munmap(view, kShareMemSize);
    if (mapping == 0) return;
    const int fd = ToFd(mapping);
    // The write lock is granted only when no other process holds the object;
    // holding it, nobody can join until we have removed the name.
    if (LockByte0(fd, F_WRLCK, false) == 0 && StillNamed(fd) == NameCheck::Same) shm_unlink(kPosixName);
    close(fd);
}

SharedRecordHandle OpenSharedRecordForReading() noexcept {
    SharedRecordHandle r;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Opened opened = OpenNamed(O_RDONLY, 0);
        if (opened.fd == -1) return Fail(r, opened.status, opened.err, -1);
        const int fd = opened.fd;
        if (!ReadLockBounded(fd)) return Fail(r, ShmStatus::SystemError, errno, fd);
        const NameCheck named = StillNamed(fd);
        if (named == NameCheck::Changed) {
            close(fd);
            continue;
        }
        if (named == NameCheck::Error) return Fail(r, ShmStatus::SystemError, errno, fd);
        // A foreign or odd-sized object is refused with its reason before
        // anything else; an object nobody holds is a leftover and counts as absent.
        ShmStatus checked = CheckObject(fd, true);
        if (checked != ShmStatus::Ok) return Fail(r, checked, 0, fd);
        if (!OthersHold(fd)) return Fail(r, ShmStatus::NotFound, 0, fd);
        checked = CheckObject(fd, false);
        if (checked != ShmStatus::Ok) return Fail(r, checked, 0, fd);
        r.handle = ToHandle(fd);
        r.status = ShmStatus::Ok;
        return r;
    }
    return Fail(r, ShmStatus::SystemError, EAGAIN, -1);
}

const TShareMsg* MapSharedRecordForReading(MappingHandle handle) noexcept {
    if (handle == 0) return nullptr;
    void* p = mmap(nullptr, kShareMemSize, PROT_READ, MAP_SHARED, ToFd(handle), 0);
    return p == MAP_FAILED ? nullptr : static_cast<const TShareMsg*>(p);
}

void UnmapSharedRecord(const TShareMsg* view) noexcept {
    if (view != nullptr) munmap(const_cast<TShareMsg*>(view), kShareMemSize);
}

void CloseSharedRecord(MappingHandle handle) noexcept {
    if (handle != 0) close(ToFd(handle));
}
