/*
 * Opens a non-blocking loopback socket and takes clients from it in the event loop: each wake-up
 * accepts until the kernel has none left. An accept error that would repeat at once turns the
 * notifier off and starts a one-shot timer, which turns it on again and retries. Listen must
 * succeed before any of this runs.
 */
#include "can/virtualbus/virtual_bus_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>

VirtualBusListener::~VirtualBusListener() {
    if (fd_ >= 0) close(fd_);
}

bool VirtualBusListener::Listen(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    // Lets the port be bound while old connections on it are still in TIME_WAIT; a port with a
    // live listener is still refused.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this, [this] { Accept(); });
    pause_ = new QTimer(this);
    pause_->setSingleShot(true);
    connect(pause_, &QTimer::timeout, this, [this] {
        readable_->setEnabled(true);
        Accept();
    });
    return true;
}

void VirtualBusListener::Accept() {
    for (;;) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            paused_ = false;
            if (onAccepted) onAccepted(fd);
            else close(fd);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;  // that client is gone; the next
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM), or
        // anything else: the socket stays readable, so trying again at once
        // would take the thread. A while later, then.
        readable_->setEnabled(false);
        pause_->start(kPause);
        // Three failed tries in a row call onPause once, at the first. Only an accepted connection
        // clears paused_; an empty backlog does not.
        if (!paused_) {
            paused_ = true;
            if (onPause) onPause(error);
        }
        return;
    }
}
