#include "can/socketcan/socketcan_channel.h"

#include <libsocketcan.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "can/socketcan/bit_rate_netlink.h"
#include "can/socketcan/frame_mapping.h"

namespace {

using Clock = std::chrono::steady_clock;

// The socket's receive buffer is the channel's receive queue: about 8192
// frames of the kernel's size for one (the kernel doubles what it is
// asked). Without CAP_NET_ADMIN the kernel's net.core.rmem_max caps it.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

std::int64_t SteadyNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::int64_t RealTimeUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int OpenRawSocket(const std::string& interface, unsigned& ifindex) {
    ifindex = if_nametoindex(interface.c_str());
    if (ifindex == 0) {
        errno = ENODEV;
        return -1;
    }
    return socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
}

int InterfaceMtu(int fd, const std::string& interface) {
    ifreq request{};
    if (interface.size() >= sizeof request.ifr_name) {
        errno = ENODEV;
        return -1;
    }
    std::memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
    if (ioctl(fd, SIOCGIFMTU, &request) != 0) return -1;
    return request.ifr_mtu;
}

int BindRawSocket(int fd, unsigned ifindex) {
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(ifindex);
    return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// The options a channel asks of its socket, and what it could not promise
// without each. Without error frames (bus off, error passive, no ACK, ...)
// a bus in trouble would look quiet, and without SO_RXQ_OVFL the frames the
// kernel drops from a full buffer would vanish uncounted: a socket refused
// either is not taken, and the open fails. Without SO_TIMESTAMP every frame
// still arrives whole and carries the time it was read instead of the
// kernel's: the channel opens and says so.
struct SocketOption {
    int level;
    int name;
    const char* label;
    bool required;
    const char* without;
};

constexpr SocketOption kErrorFrames{SOL_CAN_RAW, CAN_RAW_ERR_FILTER, "CAN_RAW_ERR_FILTER", true,
                                    "error frames (bus off, error passive, ...) would not arrive"};
constexpr SocketOption kDropCount{SOL_SOCKET, SO_RXQ_OVFL, "SO_RXQ_OVFL", true,
                                  "the frames the kernel drops would not be counted"};
// Asked where the interface's MTU is CANFD_MTU: without it the kernel hands
// the socket no FD frame, and they would vanish uncounted.
constexpr SocketOption kFdFrames{SOL_CAN_RAW, CAN_RAW_FD_FRAMES, "CAN_RAW_FD_FRAMES", true,
                                 "FD frames would not arrive"};
constexpr SocketOption kReceptionTimes{SOL_SOCKET, SO_TIMESTAMP, "SO_TIMESTAMP", false,
                                       "no kernel reception times: frames carry the time they were read"};

std::string Because(const char* label, int error) { return std::string(label) + ": " + std::strerror(error); }

void Append(std::string& to, const std::string& more) {
    if (more.empty()) return;
    if (!to.empty()) to += "; ";
    to += more;
}

// Asks for kReceiveBufferBytes and reads back what the kernel gave: a
// warning when it is less ("" when not).
std::string SizeReceiveBuffer(const SocketCanOps& ops, int s, std::string& advice) {
    const int asked = kReceiveBufferBytes;
    // SO_RCVBUFFORCE passes net.core.rmem_max (a process with CAP_NET_ADMIN);
    // SO_RCVBUF is capped by it.
    std::string why = "net.core.rmem_max";
    if (ops.setOption(s, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0 &&
        ops.setOption(s, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked) != 0)
        why = Because("SO_RCVBUF", errno);
    int reported = 0;
    socklen_t size = sizeof reported;
    if (ops.getOption(s, SOL_SOCKET, SO_RCVBUF, &reported, &size) != 0)
        return "receive buffer size unknown (" + Because("SO_RCVBUF", errno) + ")";
    // The kernel doubles what it is asked (room for its own bookkeeping) and
    // reads back the doubled figure: half of it is the size in the terms we
    // asked in, and in those net.core.rmem_max caps it.
    const int granted = reported / 2;
    if (granted >= asked) return std::string();
    if (why == "net.core.rmem_max")
        advice = "; sysctl net.core.rmem_max=" + std::to_string(asked) + " or CAP_NET_ADMIN gives it all";
    return "receive buffer " + std::to_string(granted) + " bytes of " + std::to_string(asked) + " asked (" + why +
           "); frames may be dropped under load";
}

struct FdCheck {
    bool on = false;      // the interface carries FD, and the socket takes FD frames
    std::string refusal;  // the socket was refused FD frames on an FD interface
    std::string warning;  // the MTU could not be read
};

// Gives socket `s` FD frames where the interface's MTU is CANFD_MTU.
FdCheck GiveFdFrames(const SocketCanOps& ops, int s, const std::string& interface) {
    FdCheck out;
    if (!ops.mtu) return out;
    const int mtu = ops.mtu(s, interface);
    if (mtu < 0) {
        out.warning = "MTU unknown (" + Because("SIOCGIFMTU", errno) + "): classic frames only";
        return out;
    }
    if (mtu != static_cast<int>(CANFD_MTU)) return out;
    const int on = 1;
    if (ops.setOption(s, kFdFrames.level, kFdFrames.name, &on, sizeof on) != 0) {
        out.refusal = std::string(kFdFrames.without) + " (" + Because(kFdFrames.label, errno) + ")";
        return out;
    }
    out.on = true;
    return out;
}

// A socket of `ops` for the interface, its options set and bound.
OpenedSocket OpenConfigured(const std::string& interface, const SocketCanOps& ops) {
    OpenedSocket out;
    const int s = ops.open(interface, out.ifindex);
    if (s < 0) {
        out.error = errno;
        return out;
    }
    const can_err_mask_t everyError = CAN_ERR_MASK;
    const int on = 1;
    const struct {
        const SocketOption& option;
        const void* value;
        socklen_t size;
    } asks[] = {{kErrorFrames, &everyError, sizeof everyError},
                {kDropCount, &on, sizeof on},
                {kReceptionTimes, &on, sizeof on}};
    for (const auto& ask : asks) {
        if (ops.setOption(s, ask.option.level, ask.option.name, ask.value, ask.size) == 0) continue;
        const std::string text = std::string(ask.option.without) + " (" + Because(ask.option.label, errno) + ")";
        if (ask.option.required) {
            close(s);
            out.refusal = text;
            return out;
        }
        Append(out.warning, text);
    }
    Append(out.warning, SizeReceiveBuffer(ops, s, out.advice));
    const FdCheck fd = GiveFdFrames(ops, s, interface);
    if (!fd.refusal.empty()) {
        close(s);
        out.refusal = fd.refusal;
        return out;
    }
    Append(out.warning, fd.warning);
    out.fd = fd.on;
    if (ops.bind(s, out.ifindex) != 0) {
        out.error = errno;
        close(s);
        return out;
    }
    out.socket = s;
    return out;
}

std::string DescribeSettings(const LinkSettings& asked) {
    std::string text;
    if (asked.bitRate) text = std::to_string(asked.bitRate) + " bit/s";
    if (asked.dataBitRate) Append(text, "data phase " + std::to_string(asked.dataBitRate) + " bit/s");
    if (asked.listenOnly) Append(text, "listen only");
    return text;
}

canStatus FromBitRateResult(BitRateResult r) {
    switch (r) {
    case BitRateResult::kSet: return canOK;
    case BitRateResult::kNoPermission: return canERR_NO_ACCESS;
    case BitRateResult::kNoBitTiming:
    case BitRateResult::kNoFd: return canERR_NOT_SUPPORTED;
    case BitRateResult::kNoInterface: return canERR_NOCHANNELS;
    default: return canERR_PARAM;
    }
}

void SayNotRunning(const std::string& interface) {
    std::fprintf(stderr, "socketcan:%s: not running %lld s after it was brought up again\n", interface.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kRunningWait).count()));
}

}  // namespace

canStatus ConfigureKernel(const std::string& interface, const LinkSettings& asked, LinkChange& change) {
    const BitRateResult r = ConfigureSocketCan(interface, asked, &change);
    if (!change.running) SayNotRunning(interface);
    if (r != BitRateResult::kSet)
        std::fprintf(stderr, "socketcan:%s: %s not set: %s\n", interface.c_str(), DescribeSettings(asked).c_str(),
                     DescribeBitRateResult(r));
    return FromBitRateResult(r);
}

canStatus ConfigureKernel(const std::string& interface, const LinkSettings& asked) {
    LinkChange change;
    return ConfigureKernel(interface, asked, change);
}

canStatus PutBackKernel(const std::string& interface, const LinkState& found, const LinkSettings& changed) {
    bool running = true;
    const BitRateResult r = PutBackSocketCan(interface, found, changed, &running);
    if (!running) SayNotRunning(interface);
    if (r != BitRateResult::kSet)
        std::fprintf(stderr, "socketcan:%s: not put back as found (%s): %s\n", interface.c_str(),
                     DescribeFound(found, changed).c_str(), DescribeBitRateResult(r));
    return FromBitRateResult(r);
}

namespace {

int InterfaceFlags(int fd, const std::string& interface) {
    ifreq request{};
    if (interface.size() >= sizeof request.ifr_name) {
        errno = ENODEV;
        return -1;
    }
    std::memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) return -1;
    return request.ifr_flags & 0xFFFF;
}

// The kernel's CAN_STATE_* as the layer names them; a sleeping controller
// is off the bus like a stopped one.
ControllerState FromKernelState(int state) {
    switch (state) {
    case CAN_STATE_ERROR_ACTIVE: return ControllerState::errorActive;
    case CAN_STATE_ERROR_WARNING: return ControllerState::errorWarning;
    case CAN_STATE_ERROR_PASSIVE: return ControllerState::errorPassive;
    case CAN_STATE_BUS_OFF: return ControllerState::busOff;
    case CAN_STATE_STOPPED:
    case CAN_STATE_SLEEPING: return ControllerState::stopped;
    default: return ControllerState::unknown;
    }
}

}  // namespace

SocketCanOps KernelSocketCanOps() {
    SocketCanOps ops;
    ops.open = &OpenRawSocket;
    ops.setOption = &::setsockopt;
    ops.getOption = &::getsockopt;
    ops.bind = &BindRawSocket;
    ops.linkIndex = [](const std::string& name) { return if_nametoindex(name.c_str()); };
    ops.mtu = &InterfaceMtu;
    ops.configure = [](const std::string& interface, const LinkSettings& asked, LinkChange& change) {
        return ConfigureKernel(interface, asked, change);
    };
    ops.putBack = &PutBackKernel;
    ops.linkFlags = &InterfaceFlags;
    ops.hasController = [](const std::string& name) {
        const std::optional<LinkCanInfo> link = SocketCanLink(name);
        return link && link->isCan;
    };
    ops.getState = [](const std::string& name, int* state) { return can_get_state(name.c_str(), state); };
    ops.getErrorCounters = [](const std::string& name, can_berr_counter* counters) {
        return can_get_berr_counter(name.c_str(), counters);
    };
    return ops;
}

std::unique_ptr<SocketCanChannel> SocketCanChannel::Open(const std::string& interface, const SocketCanOps& ops,
                                                         Clock::time_point epoch, canStatus& status,
                                                         std::string* why) {
    const OpenedSocket opened = OpenConfigured(interface, ops);
    if (opened.socket < 0) {
        std::string text;
        if (!opened.refusal.empty()) {
            text = "socketcan:" + interface + ": not opened: " + opened.refusal;
            status = canERR_NOT_SUPPORTED;
        } else {
            text = "socketcan:" + interface + ": " + std::strerror(opened.error);
            status = canERR_NOTFOUND;
        }
        if (why != nullptr)
            *why = text;
        else
            std::fprintf(stderr, "%s\n", text.c_str());
        return nullptr;
    }
    status = canOK;
    std::unique_ptr<SocketCanChannel> channel(
        new SocketCanChannel(interface, ops, opened.socket, opened.ifindex, epoch));
    channel->TakeWarning(opened);
    channel->fdFramesOn_.store(opened.fd);
    channel->carriesFd_.store(opened.fd);
    return channel;
}

SocketCanChannel::SocketCanChannel(std::string interface, SocketCanOps ops, int fd, unsigned ifindex,
                                   Clock::time_point epoch)
    : interface_(std::move(interface)), id_{"socketcan", interface_}, ops_(std::move(ops)), fd_(fd), epoch_(epoch), ifindex_(ifindex) {
    for (unsigned i = 0; i < kFramesPerCall; ++i) {
        iov_[i] = {&frames_[i], sizeof(canfd_frame)};
        messages_[i] = {};
        messages_[i].msg_hdr.msg_iov = &iov_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
        messages_[i].msg_hdr.msg_control = control_[i];
    }
    nextLinkCheck_ = Clock::now() + kRetryInterval;
}

SocketCanChannel::~SocketCanChannel() { close(fd_); }

std::uint32_t SocketCanChannel::NowMs() const {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch_).count());
}

void SocketCanChannel::MarkLost(const char* how) {
    if (!up_.exchange(false)) return;
    std::fprintf(stderr, "socketcan:%s %s; reopening\n", interface_.c_str(), how);
    nextAttemptNs_.store(SteadyNs(Clock::now()));  // a new interface of the name may be there already
}

void SocketCanChannel::ReopenIfDue() {
    if (up_.load() || SteadyNs(Clock::now()) < nextAttemptNs_.load()) return;
    std::unique_lock lock(reopen_, std::try_to_lock);
    if (!lock.owns_lock() || up_.load()) return;
    nextAttemptNs_.store(SteadyNs(Clock::now() + kRetryInterval));
    const OpenedSocket fresh = OpenConfigured(interface_, ops_);
    if (fresh.socket < 0) {
        // Said once, not on every try.
        if (!fresh.refusal.empty() && fresh.refusal != saidRefusal_)
            std::fprintf(stderr, "socketcan:%s: not opened: %s\n", interface_.c_str(), fresh.refusal.c_str());
        saidRefusal_ = fresh.refusal;
        return;
    }
    saidRefusal_.clear();
    // The new socket takes the channel's descriptor number; the old one
    // (dead, bound to an interface that is gone) closes with it.
    const bool placed = dup2(fresh.socket, fd_) == fd_;
    close(fresh.socket);
    if (!placed) return;
    ifindex_.store(fresh.ifindex);
    TakeWarning(fresh);
    fdFramesOn_.store(fresh.fd);
    carriesFd_.store(fresh.fd);
    generation_.fetch_add(1);
    Configure();  // what was asked, on the new interface; nothing when nothing was
    up_.store(true);
    std::fprintf(stderr, "socketcan:%s is back\n", interface_.c_str());
}

void SocketCanChannel::CheckLink() {
    const Clock::time_point now = Clock::now();
    if (now < nextLinkCheck_) return;
    nextLinkCheck_ = now + kRetryInterval;
    if (up_.load() && ops_.linkIndex(interface_) != ifindex_.load()) MarkLost("went away");
    if (up_.load()) CheckFd();
}

void SocketCanChannel::CheckFd() {
    if (!ops_.mtu) return;
    std::unique_lock lock(fdMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread is at it
    const int mtu = ops_.mtu(fd_, interface_);
    if (mtu < 0) return;  // as it was
    const bool fd = mtu == static_cast<int>(CANFD_MTU);
    if (fd && !fdFramesOn_.load()) {
        const int on = 1;
        if (ops_.setOption(fd_, kFdFrames.level, kFdFrames.name, &on, sizeof on) != 0) {
            std::fprintf(stderr, "socketcan:%s: %s (%s)\n", interface_.c_str(), kFdFrames.without,
                         Because(kFdFrames.label, errno).c_str());
            return;  // tried again at the next check
        }
        fdFramesOn_.store(true);
    }
    // A socket keeps FD frames on once it has them: a classic interface
    // sends it none.
    carriesFd_.store(fd && fdFramesOn_.load());
}

bool SocketCanChannel::PopBatch(ReceivedFrame& out) {
    if (batchPos_ == batchSize_) return false;
    out = batch_[batchPos_];
    ++batchPos_;
    return true;
}

bool SocketCanChannel::Fill(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0) return false;
    for (unsigned i = 0; i < kFramesPerCall; ++i) {
        messages_[i].msg_hdr.msg_controllen = kReceiveControlBytes;
        messages_[i].msg_hdr.msg_flags = 0;
        messages_[i].msg_len = 0;
    }
    const int n = recvmmsg(fd_, messages_, kFramesPerCall, MSG_DONTWAIT, nullptr);
    if (n < 0) {
        if (errno == ENODEV || errno == ENXIO || errno == EBADF) MarkLost("went away");
        else if (errno == ENETDOWN) std::fprintf(stderr, "socketcan:%s is down\n", interface_.c_str());
        // EAGAIN: someone else's wake-up; an error report (ENETDOWN) is taken
        // by this call and the socket reads on once the interface is up.
        return false;
    }
    if (n == 0) return false;
    const std::uint32_t generation = generation_.load();
    if (generation != seenGeneration_) {
        seenGeneration_ = generation;
        drops_.Restart();
    }
    const bool on = busOn_.load();  // frames before bus on take no part in traffic
    const std::int64_t nowUs = RealTimeUs();
    const std::uint32_t nowMs = NowMs();
    batchSize_ = 0;
    batchPos_ = 0;
    for (int i = 0; i < n; ++i) {
        // A raw CAN socket delivers whole frames, each as long as its kind:
        // CAN_MTU or CANFD_MTU; an empty read is a socket at its end.
        const unsigned length = messages_[i].msg_len;
        if (length != CAN_MTU && length != CANFD_MTU) {
            if (length == 0) MarkLost("went away");
            continue;
        }
        const ReceivedMessage m = ParseReceivedMessage(messages_[i].msg_hdr);
        const std::uint64_t gap = drops_.Account(m.drops);
        if (!on) continue;
        std::int64_t stampUs = m.receivedUs;
        if (stampUs <= 0 || stampUs > nowUs) stampUs = nowUs;
        const auto ageMs = static_cast<std::uint32_t>((nowUs - stampUs) / 1000);
        ReceivedFrame& r = batch_[batchSize_];
        bool mapped;
        if (length == CANFD_MTU) {
            mapped = FromKernelFdFrame(frames_[i], stampUs, r.frame);
        } else {
            can_frame classic;
            std::memcpy(&classic, &frames_[i], sizeof classic);
            mapped = FromKernelFrame(classic, stampUs, r.frame);
        }
        if (!mapped) continue;
        r.timeMs = nowMs - ageMs;
        if (gap) {
            lost_.fetch_add(gap);
            received_.fetch_add(gap);
            r.frame.flags |= canMSGERR_SW_OVERRUN;
        }
        received_.fetch_add(1);
        ++batchSize_;
    }
    return batchSize_ > 0;
}

canStatus SocketCanChannel::Read(ReceivedFrame& out, std::uint32_t timeoutMs) {
    std::lock_guard lock(reader_);
    if (PopBatch(out)) return canOK;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        ReopenIfDue();
        const Clock::time_point now = Clock::now();
        if (!up_.load()) {
            if (now >= deadline) return canERR_NOMSG;
            const auto next = Clock::time_point(std::chrono::nanoseconds(nextAttemptNs_.load()));
            std::this_thread::sleep_until(std::min(deadline, std::max(next, now + std::chrono::milliseconds(1))));
            continue;
        }
        CheckLink();
        if (!up_.load()) continue;
        const Clock::time_point until = std::min(deadline, nextLinkCheck_);
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        if (Fill(static_cast<int>(std::max<std::int64_t>(waitMs, 0))) && PopBatch(out)) return canOK;
        if (Clock::now() >= deadline) return canERR_NOMSG;
    }
}

canStatus SocketCanChannel::Write(const CanFrame& in) {
    // Either kind in one buffer: a classic frame is the first CAN_MTU bytes.
    canfd_frame frame{};
    const bool fd = IsFdFrame(in);
    canStatus check;
    if (fd) {
        check = ToKernelFdFrame(in, frame);
    } else {
        can_frame classic;
        check = ToKernelFrame(in, classic);
        std::memcpy(&frame, &classic, sizeof classic);
    }
    if (check != canOK) return check;
    if (fd && !carriesFd_.load()) return canERR_NOT_SUPPORTED;
    if (!busOn_.load()) return canERR_NOTINITIALIZED;  // a channel not yet on bus takes no part in traffic
    ReopenIfDue();
    if (!up_.load()) return canERR_NOCHANNELS;
    const std::size_t size = fd ? CANFD_MTU : CAN_MTU;
    for (;;) {
        const ssize_t n = send(fd_, &frame, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size)) {
            accepted_.fetch_add(1);
            return canOK;
        }
        if (n < 0 && errno == EINTR) continue;
        // The controller's queue (and the interface's) is full: the caller
        // tries again, as with any device that is busy.
        if (n < 0 && (errno == EAGAIN || errno == ENOBUFS)) return canERR_TXBUFOFL;
        if (n < 0 && errno != ENETDOWN && ops_.linkIndex(interface_) != ifindex_.load()) MarkLost("went away");
        return canERR_NOCHANNELS;
    }
}

canStatus SocketCanChannel::SetBitRate(std::uint32_t bitRate) {
    {
        std::lock_guard lock(settingsMutex_);
        settings_.bitRate = bitRate;
    }
    return Configure();
}

canStatus SocketCanChannel::SetDataBitRate(std::uint32_t bitRate) {
    {
        std::lock_guard lock(settingsMutex_);
        settings_.dataBitRate = bitRate;
    }
    const canStatus status = Configure();
    CheckFd();  // FD mode makes the MTU CANFD_MTU: the socket takes FD frames at once
    return status;
}

canStatus SocketCanChannel::SetListenOnly() {
    {
        std::lock_guard lock(settingsMutex_);
        settings_.listenOnly = true;
    }
    return Configure();
}

canStatus SocketCanChannel::Configure() {
    LinkSettings asked;
    {
        std::lock_guard lock(settingsMutex_);
        asked = settings_;
    }
    if (asked == LinkSettings{}) return canOK;  // nothing asked: the controller stays as it was set up
    if (!ops_.configure) return canERR_NOT_SUPPORTED;
    LinkChange change;
    const canStatus status = ops_.configure(interface_, asked, change);
    if (change.before) {
        DropPendingError();
        std::lock_guard lock(settingsMutex_);
        if (!found_) found_ = change.before;
    }
    return status;
}

void SocketCanChannel::DropPendingError() {
    int error = 0;
    socklen_t size = sizeof error;
    ops_.getOption(fd_, SOL_SOCKET, SO_ERROR, &error, &size);  // reading it clears it
}

std::vector<std::string> SocketCanChannel::ControllerChanges() {
    std::lock_guard lock(settingsMutex_);
    if (!found_) return {};
    return DescribeChanges(found_->can, ChangedFrom(found_->can, settings_));
}

canStatus SocketCanChannel::PutBackController(std::string& found) {
    std::optional<LinkState> was;
    LinkSettings asked;
    {
        std::lock_guard lock(settingsMutex_);
        was = found_;
        asked = settings_;
    }
    found.clear();
    if (!was) return canOK;
    const LinkSettings changed = ChangedFrom(was->can, asked);
    found = DescribeFound(*was, changed);
    if (!ops_.putBack) return canERR_NOT_SUPPORTED;
    const canStatus status = ops_.putBack(interface_, *was, changed);
    DropPendingError();
    if (status == canOK) {
        std::lock_guard lock(settingsMutex_);
        found_.reset();
        settings_ = LinkSettings{};
    }
    return status;
}

ChannelHealth SocketCanChannel::Health() {
    ChannelHealth health = ChannelDevice::Health();
    health.warning = Warning();
    if (health.up && ops_.linkFlags) {
        const int flags = ops_.linkFlags(fd_, interface_);
        if (flags >= 0) health.linkDown = (flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0;
    }
    std::lock_guard lock(healthMutex_);
    // Whether there is a controller is asked once per socket: a vcan has
    // none, and libsocketcan would say so on stderr at every call.
    if (const std::uint32_t generation = generation_.load(); generation != healthGeneration_ || hasController_ < 0) {
        healthGeneration_ = generation;
        noErrorCounters_ = false;
        hasController_ = ops_.hasController && ops_.hasController(interface_) ? 1 : 0;
    }
    if (hasController_ != 1) return health;
    int state = -1;
    if (ops_.getState && ops_.getState(interface_, &state) == 0) health.state = FromKernelState(state);
    // A stopped controller (its link down) reports no counters; a running
    // one whose driver keeps none says so once per socket.
    can_berr_counter counters{};
    if (health.state != ControllerState::stopped && !noErrorCounters_ && ops_.getErrorCounters) {
        if (ops_.getErrorCounters(interface_, &counters) == 0) {
            health.errorCountersKnown = true;
            health.txErrors = counters.txerr;
            health.rxErrors = counters.rxerr;
        } else {
            noErrorCounters_ = true;
        }
    }
    return health;
}

void SocketCanChannel::TakeWarning(const OpenedSocket& opened) {
    {
        std::lock_guard lock(warningMutex_);
        warning_ = opened.warning;
    }
    // Said once: a reopened socket short of the same says nothing new.
    if (!opened.warning.empty() && opened.warning != saidWarning_)
        std::fprintf(stderr, "socketcan:%s: %s%s\n", interface_.c_str(), opened.warning.c_str(), opened.advice.c_str());
    saidWarning_ = opened.warning;
}

std::string SocketCanChannel::Warning() const {
    std::lock_guard lock(warningMutex_);
    return warning_;
}

ReceiveCounters SocketCanChannel::Counters() const {
    ReceiveCounters c;
    c.received = received_.load();
    c.lost = lost_.load();
    return c;
}

SendCounters SocketCanChannel::Sent() const {
    // A frame the kernel took is on its way: the socket has no queue of
    // ours in front of it.
    const std::uint64_t n = accepted_.load();
    return {n, n, 0};
}
