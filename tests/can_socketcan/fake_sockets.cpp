/*
 * Builds a SocketCanOps whose sockets are Unix socket pairs instead of CAN interfaces. Plug queues
 * one end and returns the other; open hands out the queued ends in order, and SendFrame writes a
 * can_frame into the end the test holds. The lambdas keep `this`, so the FakeInterfaces must
 * outlive the ops made from it.
 */
#include "fake_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

FakeInterfaces::~FakeInterfaces() {
    // Ends already opened have left ready_ and are their opener's to close.
    for (int fd : ready_) close(fd);
}

int FakeInterfaces::Plug() {
    int pair[2];
    // SEQPACKET keeps message boundaries, so one send arrives as one whole frame.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    std::lock_guard lock(mutex_);
    ready_.push_back(pair[0]);
    return pair[1];
}

SocketCanOps FakeInterfaces::Ops() {
    SocketCanOps ops;
    ops.open = [this](const std::string&, unsigned& ifindex) {
        std::lock_guard lock(mutex_);
        attempts_.fetch_add(1);
        if (ready_.empty()) {
            errno = ENODEV;
            return -1;
        }
        const int fd = ready_.front();
        ready_.pop_front();
        ifindex = index_.load();
        opens_.fetch_add(1);
        return fd;
    };
    ops.setOption = [](int, int, int, const void*, socklen_t) { return 0; };
    ops.getOption = [](int, int, int, void*, socklen_t*) { return 0; };
    ops.bind = [](int, unsigned) { return 0; };
    ops.linkIndex = [this](const std::string&) { return index_.load(); };
    ops.setBitRate = [this](const std::string&, std::uint32_t rate) {
        std::lock_guard lock(mutex_);
        bitRates_.push_back(rate);
        return bitRateAnswer_.load();
    };
    return ops;
}

std::vector<std::uint32_t> FakeInterfaces::BitRatesSet() {
    std::lock_guard lock(mutex_);
    return bitRates_;
}

void SendFrame(int kernelEnd, canid_t id, std::uint8_t byte) {
    can_frame f{};
    f.can_id = id;
    f.len = 1;
    f.data[0] = byte;
    if (send(kernelEnd, &f, sizeof f, MSG_NOSIGNAL) != sizeof f) throw std::runtime_error("send");
}
