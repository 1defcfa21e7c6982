#include "can/socketcan/socketcan_channel.h"

#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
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
    if (ops.bind(s, out.ifindex) != 0) {
        out.error = errno;
        close(s);
        return out;
    }
    out.fd = s;
    return out;
}

canStatus SetKernelBitRate(const std::string& interface, std::uint32_t bitRate) {
    const BitRateResult r = SetSocketCanBitRate(interface, bitRate);
    if (r == BitRateResult::kSet) return canOK;
    std::fprintf(stderr, "socketcan:%s: %u bit/s not set: %s\n", interface.c_str(), bitRate, DescribeBitRateResult(r));
    switch (r) {
    case BitRateResult::kNoPermission: return canERR_NO_ACCESS;
    case BitRateResult::kNoBitTiming: return canERR_NOT_SUPPORTED;
    case BitRateResult::kNoInterface: return canERR_NOCHANNELS;
    default: return canERR_PARAM;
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
    ops.setBitRate = &SetKernelBitRate;
    return ops;
}

std::unique_ptr<SocketCanChannel> SocketCanChannel::Open(const std::string& interface, const SocketCanOps& ops,
                                                         Clock::time_point epoch, canStatus& status,
                                                         std::string* why) {
    const OpenedSocket opened = OpenConfigured(interface, ops);
    if (opened.fd < 0) {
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
    std::unique_ptr<SocketCanChannel> channel(new SocketCanChannel(interface, ops, opened.fd, opened.ifindex, epoch));
    channel->TakeWarning(opened);
    return channel;
}

SocketCanChannel::SocketCanChannel(std::string interface, SocketCanOps ops, int fd, unsigned ifindex,
                                   Clock::time_point epoch)
    : interface_(std::move(interface)), id_{"socketcan", interface_}, ops_(std::move(ops)), fd_(fd), epoch_(epoch), ifindex_(ifindex) {
    for (unsigned i = 0; i < kFramesPerCall; ++i) {
        iov_[i] = {&frames_[i], sizeof(can_frame)};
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
    if (fresh.fd < 0) {
        // Said once, not on every try.
        if (!fresh.refusal.empty() && fresh.refusal != saidRefusal_)
            std::fprintf(stderr, "socketcan:%s: not opened: %s\n", interface_.c_str(), fresh.refusal.c_str());
        saidRefusal_ = fresh.refusal;
        return;
    }
    saidRefusal_.clear();
    // The new socket takes the channel's descriptor number; the old one
    // (dead, bound to an interface that is gone) closes with it.
    const bool placed = dup2(fresh.fd, fd_) == fd_;
    close(fresh.fd);
    if (!placed) return;
    ifindex_.store(fresh.ifindex);
    TakeWarning(fresh);
    generation_.fetch_add(1);
    if (const std::uint32_t rate = bitRate_.load(); rate != 0 && ops_.setBitRate) ops_.setBitRate(interface_, rate);
    up_.store(true);
    std::fprintf(stderr, "socketcan:%s is back\n", interface_.c_str());
}

void SocketCanChannel::CheckLink() {
    const Clock::time_point now = Clock::now();
    if (now < nextLinkCheck_) return;
    nextLinkCheck_ = now + kRetryInterval;
    if (up_.load() && ops_.linkIndex(interface_) != ifindex_.load()) MarkLost("went away");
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
        if (messages_[i].msg_len < sizeof(can_frame)) {
            // A raw CAN socket delivers whole frames; an empty read is a socket at its end.
            if (messages_[i].msg_len == 0) MarkLost("went away");
            continue;
        }
        const ReceivedMessage m = ParseReceivedMessage(messages_[i].msg_hdr);
        const std::uint64_t gap = drops_.Account(m.drops);
        if (!on) continue;
        std::int64_t stampUs = m.receivedUs;
        if (stampUs <= 0 || stampUs > nowUs) stampUs = nowUs;
        const auto ageMs = static_cast<std::uint32_t>((nowUs - stampUs) / 1000);
        ReceivedFrame& r = batch_[batchSize_];
        if (!FromKernelFrame(frames_[i], stampUs, r.frame)) continue;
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
    can_frame frame;
    if (const canStatus check = ToKernelFrame(in, frame); check != canOK) return check;
    if (!busOn_.load()) return canERR_NOTINITIALIZED;  // a channel not yet on bus takes no part in traffic
    ReopenIfDue();
    if (!up_.load()) return canERR_NOCHANNELS;
    for (;;) {
        const ssize_t n = send(fd_, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(sizeof frame)) {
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
    bitRate_.store(bitRate);
    if (!ops_.setBitRate) return canERR_NOT_SUPPORTED;
    return ops_.setBitRate(interface_, bitRate);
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
