/*
 * Accepts TCP connections on the loopback address from Qt's event loop and passes their
 * descriptors to a callback. The socket notifier starts Accept, which loops until the backlog is
 * empty. When descriptors run out, Refuse trades the reserve for one accept; if that fails too,
 * the notifier is switched off and a single-shot timer tries again later.
 */
#include "can/virtualbus/virtual_bus_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <limits>

namespace {

int OpenReserve() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// The lowest descriptor a client may not have.
int FirstKeptDescriptor() {
    // Read anew on each Accept, so a changed soft limit takes effect. With a limit of 1024 the
    // result is 1016: descriptor 1015 is served, 1016 is closed.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(limit.rlim_cur) - VirtualBusListener::kDescriptorsKept;
}

}  // namespace

VirtualBusListener::~VirtualBusListener() {
    if (fd_ >= 0) close(fd_);
    if (reserve_ >= 0) close(reserve_);
}

bool VirtualBusListener::Listen(std::uint16_t port) {
    // Must be non-blocking: Accept and Refuse call accept4 until it reports EAGAIN, and would
    // otherwise hang the thread on an empty backlog.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return false;
    }
    // Set only after bind and listen succeed, so a failed Listen leaves the object unchanged.
    fd_ = fd;
    reserve_ = OpenReserve();
    readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this, [this] { Accept(); });
    pause_ = new QTimer(this);
    pause_->setSingleShot(true);
    connect(pause_, &QTimer::timeout, this, [this] {
        // Enabled before Accept runs, because Accept may pause again and switch it off; the other
        // order would undo that pause.
        readable_->setEnabled(true);
        Accept();
    });
    return true;
}

void VirtualBusListener::Accept() {
    const int firstKept = FirstKeptDescriptor();
    for (;;) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= firstKept) {
            close(fd);
            if (onRefused) onRefused(EMFILE);
            continue;
        }
        if (fd >= 0) {
            // A served client ends the pause episode, so the next failure is told through onPause
            // again.
            paused_ = false;
            if (onAccepted) onAccepted(fd);
            else close(fd);
            continue;
        }
        // Saved before later calls can overwrite errno.
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;  // that client is gone; the next
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        if (error == EMFILE || error == ENFILE) {
            const Refusal refusal = Refuse(error);
            if (refusal == Refusal::kRefused) continue;
            if (refusal == Refusal::kNoneWaiting) return;
        }
        // Out of memory (ENOBUFS, ENOMEM), out of descriptors without a
        // reserve, or anything else: a while later, then.
        readable_->setEnabled(false);
        pause_->start(kPause);
        // Retries that keep failing restart the timer but stay silent.
        if (!paused_) {
            paused_ = true;
            if (onPause) onPause(error);
        }
        return;
    }
}

VirtualBusListener::Refusal VirtualBusListener::Refuse(int error) {
    if (reserve_ < 0) reserve_ = OpenReserve();  // a descriptor came free since
    if (reserve_ < 0) return Refusal::kNoReserve;
    close(reserve_);
    reserve_ = -1;
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Saved here because the close and open below may change errno.
    const int acceptError = errno;
    if (fd >= 0) close(fd);
    // Comes after the client's descriptor is closed, so that its slot is free for the reserve.
    reserve_ = OpenReserve();
    if (fd >= 0) {
        if (onRefused) onRefused(error);
        return Refusal::kRefused;
    }
    if (acceptError == EAGAIN || acceptError == EWOULDBLOCK) return Refusal::kNoneWaiting;
    // No client was closed here, so onRefused is not called, but the result still sends Accept on
    // to the next one.
    if (acceptError == EINTR || acceptError == ECONNABORTED || acceptError == EPROTO) return Refusal::kRefused;
    return Refusal::kNoReserve;  // out of descriptors still: another thread took the one freed
}
