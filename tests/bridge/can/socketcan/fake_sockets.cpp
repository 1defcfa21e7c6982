/*
 * Gives a SocketCAN channel one end of a Unix socket pair in place of a raw CAN socket, and
 * answers its link and controller queries from values the test sets. Plug queues an end, the next
 * open takes the oldest one, and frames then cross the pair. The operations from Ops capture this
 * object's address, so it must outlive every copy of them. The mutex guards the containers and
 * plain fields; the atomics can be set or read without it.
 */
#include "fake_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

FakeInterfaces::~FakeInterfaces() {
    // Only ends no open has taken are still queued; a taken one is its opener's to close, and the
    // end Plug returned is the test's.
    for (int fd : ready_) close(fd);
}

int FakeInterfaces::Plug() {
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so each frame arrives as one read of its own size,
    // and closing one end shows at the other.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    std::lock_guard lock(mutex_);
    ready_.push_back(pair[0]);
    return pair[1];
}

SocketCanOps FakeInterfaces::Ops() {
    SocketCanOps ops;
    ops.open = [this](const std::string&, unsigned& ifindex) {
        std::lock_guard lock(mutex_);
        // Counted before the queue is checked, so failed opens show in attempts() but not in
        // opens().
        attempts_.fetch_add(1);
        if (ready_.empty()) {
            errno = ENODEV;
            return -1;
        }
        const int fd = ready_.front();
        ready_.pop_front();
        // The opener gets the index as it is now; after Renumber, linkIndex answers with a
        // different one.
        ifindex = index_.load();
        opens_.fetch_add(1);
        return fd;
    };
    ops.setOption = [this](int fd, int level, int name, const void* value, socklen_t size) {
        std::lock_guard lock(mutex_);
        // Checked first, so a refused option fails whatever the cap says and records no size.
        const auto refused = refused_.find({level, name});
        if (refused != refused_.end()) {
            errno = refused->second;
            return -1;
        }
        if (level == SOL_SOCKET && (name == SO_RCVBUF || name == SO_RCVBUFFORCE)) {
            int bytes = 0;
            if (size != sizeof bytes) {
                errno = EINVAL;
                return -1;
            }
            std::memcpy(&bytes, value, sizeof bytes);
            // With a cap of 1000, asking for 4000 by SO_RCVBUF records 2000, and SO_RCVBUFFORCE
            // fails; with no cap either one records 8000.
            const int cap = rmemMax_.load();
            if (cap != 0 && name == SO_RCVBUFFORCE) {
                errno = EPERM;
                return -1;
            }
            if (cap != 0) bytes = std::min(bytes, cap);
            receiveBuffer_[fd] = 2 * bytes;  // the kernel counts its own overhead in
        }
        return 0;
    };
    ops.getOption = [this](int fd, int level, int name, void* value, socklen_t* size) {
        std::lock_guard lock(mutex_);
        // Answered ahead of the read-back error, so RefuseReadBack leaves SO_ERROR readable.
        if (level == SOL_SOCKET && name == SO_ERROR && *size >= sizeof(int)) {
            errorReads_.fetch_add(1);
            const int none = 0;
            std::memcpy(value, &none, sizeof none);
            *size = sizeof none;
            return 0;
        }
        if (const int e = readBackError_.load(); e != 0) {
            errno = e;
            return -1;
        }
        if (level != SOL_SOCKET || name != SO_RCVBUF || *size < sizeof(int)) {
            errno = ENOPROTOOPT;
            return -1;
        }
        const auto found = receiveBuffer_.find(fd);
        const int bytes = found != receiveBuffer_.end() ? found->second : 212992;  // the kernel's default
        std::memcpy(value, &bytes, sizeof bytes);
        *size = sizeof bytes;
        return 0;
    };
    ops.bind = [](int, unsigned) { return 0; };
    ops.linkIndex = [this](const std::string&) { return index_.load(); };
    ops.configure = [this](const std::string&, const LinkSettings& asked, LinkChange& change) {
        std::lock_guard lock(mutex_);
        // Recorded whatever the answer will be, so refused settings are listed too.
        settings_.push_back(asked);
        change.before = found_;
        return bitRateAnswer_.load();
    };
    ops.putBack = [this](const std::string&, const LinkState& found, const LinkSettings& changed) {
        std::lock_guard lock(mutex_);
        // A failed put-back is kept as well, so a retry shows as a second entry.
        putBacks_.emplace_back(found, changed);
        return putBackAnswer_.load();
    };
    ops.linkFlags = [this](int, const std::string&) { return linkFlags_.load(); };
    ops.mtu = [this](int, const std::string&) {
        const int mtu = mtu_.load();
        if (mtu < 0) errno = ENODEV;
        return mtu;
    };
    ops.hasController = [this](const std::string&) {
        controllerQueries_.fetch_add(1);
        return controller_.load();
    };
    ops.getState = [this](const std::string&, int* state) {
        std::lock_guard lock(mutex_);
        // Counted even when there is no controller, so a test can prove that none was asked.
        stateQueries_.fetch_add(1);
        if (!controller_.load()) return -1;
        *state = state_;
        return 0;
    };
    ops.getErrorCounters = [this](const std::string&, can_berr_counter* counters) {
        std::lock_guard lock(mutex_);
        stateQueries_.fetch_add(1);
        if (!controller_.load() || !counters_) return -1;
        *counters = *counters_;
        return 0;
    };
    return ops;
}

void FakeInterfaces::Refuse(int level, int name, int error) {
    std::lock_guard lock(mutex_);
    if (error == 0) refused_.erase({level, name});
    else refused_[{level, name}] = error;
}

std::vector<std::uint32_t> FakeInterfaces::BitRatesSet() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> rates;
    for (const LinkSettings& s : settings_) rates.push_back(s.bitRate);
    return rates;
}

std::vector<std::pair<LinkState, LinkSettings>> FakeInterfaces::PutBacks() {
    std::lock_guard lock(mutex_);
    return putBacks_;
}

std::vector<LinkSettings> FakeInterfaces::SettingsAsked() {
    std::lock_guard lock(mutex_);
    return settings_;
}

void SendFrame(int kernelEnd, canid_t id, std::uint8_t byte) {
    can_frame f{};
    f.can_id = id;
    f.len = 1;
    f.data[0] = byte;
    // The size, CAN_MTU here, tells a classic frame from an FD one. MSG_NOSIGNAL turns a closed
    // peer into the exception instead of a SIGPIPE that would end the test process.
    if (send(kernelEnd, &f, sizeof f, MSG_NOSIGNAL) != sizeof f) throw std::runtime_error("send");
}

void SendFdFrame(int kernelEnd, const canfd_frame& frame) {
    // The whole structure goes out even when len is 0.
    if (send(kernelEnd, &frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame) throw std::runtime_error("send");
}
