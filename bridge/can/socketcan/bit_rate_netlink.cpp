#include "can/socketcan/bit_rate_netlink.h"

#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// A netlink message under construction: header, ifinfomsg, attributes.
class Message {
public:
    // The resize zero-fills header and ifinfomsg, so fields not set here go out as zero.
    // NLMSG_SPACE pads the body, so the first attribute starts aligned, at offset 16 + 16 = 32.
    Message(std::uint16_t type, std::uint16_t flags, std::uint32_t seq, int ifindex) {
        buf_.resize(NLMSG_SPACE(sizeof(ifinfomsg)));
        auto* h = Header();
        h->nlmsg_type = type;
        h->nlmsg_flags = flags;
        h->nlmsg_seq = seq;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
        info->ifi_family = AF_UNSPEC;
        info->ifi_index = ifindex;
        Sync();
    }
    // Points into the buffer, which a later Begin or Put may reallocate, so the pointer must not
    // be kept across them.
    ifinfomsg* Info() { return static_cast<ifinfomsg*>(NLMSG_DATA(Header())); }
    // Returns the offset of the attribute, for End().
    std::size_t Begin(std::uint16_t type) { return Put(type, nullptr, 0); }
    // Stretches the attribute at this offset to the buffer's end: a 4-byte header followed by 8
    // bytes of children gets length 12. Call it before appending anything that does not belong
    // inside.
    void End(std::size_t at) {
        rtattr a;
        std::memcpy(&a, buf_.data() + at, sizeof a);
        a.rta_len = static_cast<unsigned short>(buf_.size() - at);
        std::memcpy(buf_.data() + at, &a, sizeof a);
        Sync();
    }
    // The length field leaves out the padding while the buffer grows by the padded size: the 3
    // bytes of "can" give rta_len 7 and take 8 bytes. It returns an offset, not a pointer, because
    // the next resize can move the bytes.
    std::size_t Put(std::uint16_t type, const void* data, std::size_t size) {
        const std::size_t at = buf_.size();
        rtattr a{};
        a.rta_type = type;
        a.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        buf_.resize(at + RTA_SPACE(size));
        std::memcpy(buf_.data() + at, &a, sizeof a);
        if (size) std::memcpy(buf_.data() + at + RTA_LENGTH(0), data, size);
        Sync();
        return at;
    }
    std::vector<std::uint8_t> Take() { return std::move(buf_); }

private:
    nlmsghdr* Header() { return reinterpret_cast<nlmsghdr*>(buf_.data()); }
    // Runs after each change of size: the kernel reads a message only up to nlmsg_len, so a stale
    // length would cut off the attributes added last.
    void Sync() { Header()->nlmsg_len = static_cast<std::uint32_t>(buf_.size()); }
    std::vector<std::uint8_t> buf_;
};

// Walks the nested attributes in [data, data + size).
template <class F>
void ForEachAttribute(const std::uint8_t* data, std::size_t size, F fn) {
    while (size >= sizeof(rtattr)) {
        rtattr a;
        std::memcpy(&a, data, sizeof a);
        // A length shorter than the header could stop the walk from advancing, and one longer than
        // the remainder would read past the buffer; either ends the walk.
        if (a.rta_len < sizeof(rtattr) || a.rta_len > size) return;
        fn(a.rta_type, data + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0));
        const std::size_t step = RTA_ALIGN(a.rta_len);
        // The last attribute may come without padding: with 7 bytes left and rta_len 7 the step is
        // 8, and subtracting it would wrap the unsigned size.
        if (step >= size) return;
        data += step;
        size -= step;
    }
}

// The messages of `seq` in a buffer.
template <class F>
void ForEachMessage(const std::uint8_t* data, std::size_t size, std::uint32_t seq, F fn) {
    while (size >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, data, sizeof h);
        if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > size) return;
        // The callback gets the body and its length without the header; messages with another
        // sequence number are stepped over.
        if (h.nlmsg_seq == seq) fn(h, data + NLMSG_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN);
        const std::size_t step = NLMSG_ALIGN(h.nlmsg_len);
        if (step >= size) return;
        data += step;
        size -= step;
    }
}

// One request, one answer, on a socket of its own.
class Route {
public:
    Route() {
        fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ < 0) return;
        timeval t{1, 0};  // the kernel answers at once; a second is a broken socket
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~Route() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;
    // The constructor reports a failed socket only through this, so callers test it before Ask.
    bool Ok() const { return fd_ >= 0; }

    // The answer's bytes, empty on failure.
    std::vector<std::uint8_t> Ask(const std::vector<std::uint8_t>& request, std::uint32_t seq) {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
            return {};
        std::vector<std::uint8_t> answer(16384);
        for (;;) {
            const ssize_t n = recv(fd_, answer.data(), answer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            // When the receive timeout expires, recv returns -1 and ends up here, so the caller
            // gets an empty buffer instead of blocking.
            if (n <= 0) return {};
            // Trimmed to the bytes received, so that the walk does not run into the unused rest.
            // Before another recv the buffer must grow again, or the next message would be cut to
            // the size of the stray one.
            answer.resize(static_cast<std::size_t>(n));
            // Skip stray messages of other requests (there are none on a socket of our own).
            bool ours = false;
            ForEachMessage(answer.data(), answer.size(), seq, [&](const nlmsghdr&, const std::uint8_t*, std::size_t) {
                ours = true;
            });
            if (ours) return answer;
            answer.resize(16384);
        }
    }

private:
    int fd_ = -1;
};

std::atomic<std::uint32_t> g_seq{1};

// Relaxed order is enough: the number only has to differ between requests, and no other data is
// published with it.
std::uint32_t NextSeq() { return g_seq.fetch_add(1, std::memory_order_relaxed); }

// The link's CAN information, and its IFF_* flags in `flags`.
std::optional<LinkCanInfo> QueryLink(Route& route, int ifindex, unsigned* flags) {
    const std::uint32_t seq = NextSeq();
    const std::vector<std::uint8_t> answer = route.Ask(BuildGetLinkRequest(ifindex, seq), seq);
    if (flags) {
        *flags = 0;
        ForEachMessage(answer.data(), answer.size(), seq, [&](const nlmsghdr& h, const std::uint8_t* body, std::size_t n) {
            if (h.nlmsg_type != RTM_NEWLINK || n < sizeof(ifinfomsg)) return;
            ifinfomsg info;
            std::memcpy(&info, body, sizeof info);
            *flags = info.ifi_flags;
        });
    }
    return ParseLinkReply(answer.data(), answer.size(), seq);
}

// Until the link runs (LinkRuns), for at most kRunningWait: whether it
// does. The kernel answers a link request under the lock its own link
// events are handled under, so a link said to run has its queue ready.
bool WaitRunning(Route& route, int ifindex) {
    const auto until = std::chrono::steady_clock::now() + kRunningWait;
    for (;;) {
        unsigned flags = 0;
        const std::optional<LinkCanInfo> info = QueryLink(route, ifindex, &flags);
        if (info && LinkRuns(flags, info->state)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A bit timing of that rate, its sample point and jump width as given (0:
// the driver works them out, as it does the rest from the rate).
can_bittiming Timing(std::uint32_t bitRate, std::uint32_t samplePoint = 0, std::uint32_t sjw = 0) {
    can_bittiming timing{};
    timing.bitrate = bitRate;
    timing.sample_point = samplePoint;
    timing.sjw = sjw;
    return timing;
}

// The kernel's errno for a change (0: done), or EIO when no answer came.
int Change(Route& route, const std::vector<std::uint8_t>& request, std::uint32_t seq) {
    const std::vector<std::uint8_t> answer = route.Ask(request, seq);
    return ParseAck(answer.data(), answer.size(), seq).value_or(EIO);
}

}  // namespace

std::vector<std::uint8_t> BuildGetLinkRequest(int ifindex, std::uint32_t seq) {
    return Message(RTM_GETLINK, NLM_F_REQUEST, seq, ifindex).Take();
}

std::vector<std::uint8_t> BuildSetUpRequest(int ifindex, bool up, std::uint32_t seq) {
    // NLM_F_ACK makes the kernel confirm success as well as failure; without it a successful
    // change would bring no answer and Change would report EIO.
    Message m(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, seq, ifindex);
    // The change mask names the flags the kernel may alter. With IFF_UP alone in it, flags of 0
    // take the interface down and leave its other flags as they are.
    m.Info()->ifi_change = IFF_UP;
    m.Info()->ifi_flags = up ? IFF_UP : 0;
    return m.Take();
}

// Compares against a blank LinkCanInfo, so a nonzero rate always counts as a change and yields a
// message, while 0 yields an empty vector.
std::vector<std::uint8_t> BuildBitRateRequest(int ifindex, std::uint32_t bitRate, std::uint32_t seq) {
    LinkSettings asked;
    asked.bitRate = bitRate;
    return BuildConfigureRequest(ifindex, LinkCanInfo{}, asked, seq);
}

// An unknown current rate differs from any rate asked. A matching data rate is not enough unless
// FD mode is on too. Listen-only can only be asked for: false leaves a listening controller as it
// is.
bool NeedsChange(const LinkCanInfo& now, const LinkSettings& asked) {
    if (asked.bitRate != 0 && now.bitRate != asked.bitRate) return true;
    if (asked.dataBitRate != 0 && (now.dataBitRate != asked.dataBitRate || !(now.ctrlMode & CAN_CTRLMODE_FD)))
        return true;
    return asked.listenOnly && !(now.ctrlMode & CAN_CTRLMODE_LISTENONLY);
}

std::vector<std::uint8_t> BuildConfigureRequest(int ifindex, const LinkCanInfo& now, const LinkSettings& asked,
                                                std::uint32_t seq) {
    if (!NeedsChange(now, asked)) return {};
    Message m(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, seq, ifindex);
    const std::size_t linkInfo = m.Begin(IFLA_LINKINFO);
    m.Put(IFLA_INFO_KIND, "can", 3);
    const std::size_t data = m.Begin(IFLA_INFO_DATA);
    // The rest of each timing zero: the driver works it out from the rate.
    const std::uint32_t nominal = asked.bitRate != 0 ? asked.bitRate : now.bitRate.value_or(0);
    // Asking only for a data rate of 2000000 on a controller running at 500000 sends both timings,
    // 500000 and 2000000. Asking only for listen-only sends neither.
    if (asked.bitRate != 0 || asked.dataBitRate != 0) {
        can_bittiming timing{};
        timing.bitrate = nominal;
        m.Put(IFLA_CAN_BITTIMING, &timing, sizeof timing);
    }
    if (asked.dataBitRate != 0) {
        can_bittiming timing{};
        timing.bitrate = asked.dataBitRate;
        m.Put(IFLA_CAN_DATA_BITTIMING, &timing, sizeof timing);
    }
    // The kernel changes only the modes named in the mask, so each wanted mode is set in both mask
    // and flags, and the others keep their state.
    can_ctrlmode mode{};
    if (asked.dataBitRate != 0) mode.mask |= CAN_CTRLMODE_FD, mode.flags |= CAN_CTRLMODE_FD;
    if (asked.listenOnly) mode.mask |= CAN_CTRLMODE_LISTENONLY, mode.flags |= CAN_CTRLMODE_LISTENONLY;
    if (mode.mask != 0) m.Put(IFLA_CAN_CTRLMODE, &mode, sizeof mode);
    m.End(data);
    m.End(linkInfo);
    return m.Take();
}

std::optional<int> ParseAck(const std::uint8_t* data, std::size_t size, std::uint32_t seq) {
    std::optional<int> result;
    ForEachMessage(data, size, seq, [&](const nlmsghdr& h, const std::uint8_t* body, std::size_t n) {
        if (h.nlmsg_type != NLMSG_ERROR || n < sizeof(nlmsgerr)) return;
        nlmsgerr e;
        std::memcpy(&e, body, sizeof e);
        // The kernel sends a negative errno: -1 becomes 1 (EPERM), and 0 stays 0 for done.
        result = -e.error;
    });
    return result;
}

std::optional<LinkCanInfo> ParseLinkReply(const std::uint8_t* data, std::size_t size, std::uint32_t seq) {
    std::optional<LinkCanInfo> result;
    ForEachMessage(data, size, seq, [&](const nlmsghdr& h, const std::uint8_t* body, std::size_t n) {
        if (h.nlmsg_type != RTM_NEWLINK || n < NLMSG_ALIGN(sizeof(ifinfomsg))) return;
        LinkCanInfo info;
        const std::size_t skip = NLMSG_ALIGN(sizeof(ifinfomsg));
        ForEachAttribute(body + skip, n - skip, [&](unsigned type, const std::uint8_t* a, std::size_t an) {
            if (type != IFLA_LINKINFO) return;
            ForEachAttribute(a, an, [&](unsigned itype, const std::uint8_t* i, std::size_t in) {
                if (itype == IFLA_INFO_KIND) info.isCan = in >= 3 && std::memcmp(i, "can", 3) == 0 && (in == 3 || i[3] == 0);
                if (itype != IFLA_INFO_DATA) return;
                ForEachAttribute(i, in, [&](unsigned ctype, const std::uint8_t* c, std::size_t cn) {
                    if ((ctype == IFLA_CAN_BITTIMING || ctype == IFLA_CAN_DATA_BITTIMING) &&
                        cn >= sizeof(can_bittiming)) {
                        can_bittiming timing;
                        std::memcpy(&timing, c, sizeof timing);
                        if (ctype == IFLA_CAN_BITTIMING) {
                            info.bitRate = timing.bitrate;
                            info.samplePoint = timing.sample_point;
                            info.sjw = timing.sjw;
                        } else {
                            info.dataBitRate = timing.bitrate;
                            info.dataSamplePoint = timing.sample_point;
                            info.dataSjw = timing.sjw;
                        }
                    } else if (ctype == IFLA_CAN_STATE && cn >= sizeof(std::uint32_t)) {
                        std::uint32_t state;
                        std::memcpy(&state, c, sizeof state);
                        info.state = state;
                    } else if (ctype == IFLA_CAN_DATA_BITTIMING_CONST || ctype == IFLA_CAN_DATA_BITRATE_CONST) {
                        info.hasFd = true;
                    } else if (ctype == IFLA_CAN_CTRLMODE && cn >= sizeof(can_ctrlmode)) {
                        can_ctrlmode mode;
                        std::memcpy(&mode, c, sizeof mode);
                        info.ctrlMode = mode.flags;
                    } else if (ctype == IFLA_CAN_CTRLMODE_EXT) {
                        ForEachAttribute(c, cn, [&](unsigned etype, const std::uint8_t* e, std::size_t en) {
                            if (etype != IFLA_CAN_CTRLMODE_SUPPORTED || en < sizeof(std::uint32_t)) return;
                            std::uint32_t supported;
                            std::memcpy(&supported, e, sizeof supported);
                            info.ctrlModeSupported = supported;
                        });
                    }
                });
            });
        });
        if (!info.isCan) info = LinkCanInfo{};
        result = info;
    });
    return result;
}

const char* DescribeBitRateResult(BitRateResult result) {
    switch (result) {
    case BitRateResult::kSet: return "set";
    case BitRateResult::kNoPermission: return "changing the bit rate needs CAP_NET_ADMIN (root)";
    case BitRateResult::kNoBitTiming: return "the interface has no bit rate (a virtual CAN interface)";
    case BitRateResult::kNoInterface: return "no such interface";
    case BitRateResult::kNoFd: return "the controller has no CAN FD";
    case BitRateResult::kRefused: return "the kernel refused the setting";
    }
    return "?";
}

std::optional<LinkCanInfo> SocketCanLink(const std::string& interface) {
    const int ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    if (ifindex == 0) return std::nullopt;
    Route route;
    if (!route.Ok()) return std::nullopt;
    return QueryLink(route, ifindex, nullptr);
}

std::optional<std::uint32_t> SocketCanBitRate(const std::string& interface) {
    const std::optional<LinkCanInfo> info = SocketCanLink(interface);
    return info ? info->bitRate : std::nullopt;
}

// A rate of 0 asks for nothing: on a CAN controller the result is kSet and the link stays
// untouched.
BitRateResult SetSocketCanBitRate(const std::string& interface, std::uint32_t bitRate) {
    LinkSettings asked;
    asked.bitRate = bitRate;
    return ConfigureSocketCan(interface, asked);
}

namespace {

BitRateResult Failure(int error, bool dataRate) {
    if (error == EPERM || error == EACCES) return BitRateResult::kNoPermission;
    return error == EOPNOTSUPP && dataRate ? BitRateResult::kNoFd : BitRateResult::kRefused;
}

int SetUp(Route& route, int ifindex, bool on) {
    const std::uint32_t seq = NextSeq();
    return Change(route, BuildSetUpRequest(ifindex, on, seq), seq);
}

}  // namespace

bool LinkRuns(unsigned flags, std::optional<std::uint32_t> state) {
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0) return false;
    return !state || (*state != CAN_STATE_STOPPED && *state != CAN_STATE_BUS_OFF && *state != CAN_STATE_SLEEPING);
}

std::vector<std::uint8_t> BuildPutBackRequest(int ifindex, const LinkCanInfo& now, const LinkCanInfo& found,
                                              const LinkSettings& changed, std::uint32_t seq) {
    const bool foundFd = (found.ctrlMode & CAN_CTRLMODE_FD) != 0;
    const bool nowFd = (now.ctrlMode & CAN_CTRLMODE_FD) != 0;
    // A controller that had no rate keeps the one it was given: the kernel
    // cannot take a rate away.
    const bool rate = changed.bitRate != 0 && found.bitRate.value_or(0) != 0 && now.bitRate != found.bitRate;
    const bool fd = changed.dataBitRate != 0 &&
                    (foundFd != nowFd || (foundFd && found.dataBitRate.value_or(0) != 0 &&
                                          now.dataBitRate != found.dataBitRate));
    const bool listenOnly =
        changed.listenOnly && ((found.ctrlMode ^ now.ctrlMode) & CAN_CTRLMODE_LISTENONLY) != 0;
    if (!rate && !fd && !listenOnly) return {};
    Message m(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, seq, ifindex);
    const std::size_t linkInfo = m.Begin(IFLA_LINKINFO);
    m.Put(IFLA_INFO_KIND, "can", 3);
    const std::size_t data = m.Begin(IFLA_INFO_DATA);
    // FD mode comes back on only with both timings in the message.
    const bool fdBackOn = fd && foundFd && found.dataBitRate.value_or(0) != 0;
    if (rate || fdBackOn) {
        const can_bittiming timing = found.bitRate.value_or(0) != 0
                                         ? Timing(*found.bitRate, found.samplePoint, found.sjw)
                                         : Timing(now.bitRate.value_or(0));
        m.Put(IFLA_CAN_BITTIMING, &timing, sizeof timing);
    }
    if (fdBackOn) {
        const can_bittiming timing = Timing(*found.dataBitRate, found.dataSamplePoint, found.dataSjw);
        m.Put(IFLA_CAN_DATA_BITTIMING, &timing, sizeof timing);
    }
    can_ctrlmode mode{};
    if (fd) mode.mask |= CAN_CTRLMODE_FD;
    if (listenOnly) mode.mask |= CAN_CTRLMODE_LISTENONLY;
    mode.flags = found.ctrlMode & mode.mask;
    if (mode.mask != 0) m.Put(IFLA_CAN_CTRLMODE, &mode, sizeof mode);
    m.End(data);
    m.End(linkInfo);
    return m.Take();
}

BitRateResult ConfigureSocketCan(const std::string& interface, const LinkSettings& asked, LinkChange* change) {
    const int ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    if (ifindex == 0) return BitRateResult::kNoInterface;
    Route route;
    if (!route.Ok()) return BitRateResult::kRefused;
    unsigned flags = 0;
    const std::optional<LinkCanInfo> info = QueryLink(route, ifindex, &flags);
    if (!info) return BitRateResult::kNoInterface;
    if (!info->isCan) return BitRateResult::kNoBitTiming;
    if (!NeedsChange(*info, asked)) return BitRateResult::kSet;
    // Refused before the link is touched, where the controller says it cannot.
    if (asked.dataBitRate != 0 && !info->hasFd) return BitRateResult::kNoFd;
    if (asked.listenOnly && info->ctrlModeSupported && !(*info->ctrlModeSupported & CAN_CTRLMODE_LISTENONLY))
        return BitRateResult::kRefused;
    const bool up = (flags & IFF_UP) != 0;
    if (up) {
        if (const int e = SetUp(route, ifindex, false)) return Failure(e, asked.dataBitRate != 0);
    }
    const std::uint32_t seq = NextSeq();
    const int set = Change(route, BuildConfigureRequest(ifindex, *info, asked, seq), seq);
    if (set == 0 && change != nullptr) change->before = LinkState{*info, up};
    // Up again as it was, whatever became of the setting.
    const int back = up ? SetUp(route, ifindex, true) : 0;
    if (up && back == 0 && change != nullptr) change->running = WaitRunning(route, ifindex);
    if (set) return Failure(set, asked.dataBitRate != 0);
    if (back) return BitRateResult::kRefused;
    return BitRateResult::kSet;
}

BitRateResult PutBackSocketCan(const std::string& interface, const LinkState& found, const LinkSettings& changed,
                               bool* running) {
    const int ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    if (ifindex == 0) return BitRateResult::kNoInterface;
    Route route;
    if (!route.Ok()) return BitRateResult::kRefused;
    unsigned flags = 0;
    const std::optional<LinkCanInfo> now = QueryLink(route, ifindex, &flags);
    if (!now) return BitRateResult::kNoInterface;
    if (!now->isCan) return BitRateResult::kNoBitTiming;
    const std::uint32_t seq = NextSeq();
    const std::vector<std::uint8_t> request = BuildPutBackRequest(ifindex, *now, found.can, changed, seq);
    bool up = (flags & IFF_UP) != 0;
    if (up && (!request.empty() || !found.up)) {
        if (const int e = SetUp(route, ifindex, false)) return Failure(e, false);
        up = false;
    }
    const int set = request.empty() ? 0 : Change(route, request, seq);
    const int back = found.up && !up ? SetUp(route, ifindex, true) : 0;
    if (found.up && !up && back == 0 && running != nullptr) *running = WaitRunning(route, ifindex);
    if (set) return Failure(set, changed.dataBitRate != 0);
    if (back) return BitRateResult::kRefused;
    return BitRateResult::kSet;
}

LinkSettings ChangedFrom(const LinkCanInfo& found, const LinkSettings& asked) {
    LinkSettings changed;
    if (asked.bitRate != 0 && found.bitRate != asked.bitRate) changed.bitRate = asked.bitRate;
    if (asked.dataBitRate != 0 && (found.dataBitRate != asked.dataBitRate || !(found.ctrlMode & CAN_CTRLMODE_FD)))
        changed.dataBitRate = asked.dataBitRate;
    changed.listenOnly = asked.listenOnly && !(found.ctrlMode & CAN_CTRLMODE_LISTENONLY);
    return changed;
}

std::vector<std::string> DescribeChanges(const LinkCanInfo& found, const LinkSettings& changed) {
    std::vector<std::string> items;
    if (changed.bitRate != 0)
        items.push_back("bit rate set to " + std::to_string(changed.bitRate) + " (was " +
                        (found.bitRate.value_or(0) != 0 ? std::to_string(*found.bitRate) : std::string("none")) +
                        ")");
    if (changed.dataBitRate != 0) {
        const bool fd = (found.ctrlMode & CAN_CTRLMODE_FD) != 0;
        items.push_back("data bit rate set to " + std::to_string(changed.dataBitRate) +
                        (fd ? " (was " + std::to_string(found.dataBitRate.value_or(0)) + ")"
                            : std::string(", FD mode on (was off)")));
    }
    if (changed.listenOnly) items.push_back("listen-only set");
    return items;
}

std::string DescribeFound(const LinkState& found, const LinkSettings& changed) {
    std::string text;
    auto add = [&](const std::string& item) { text += (text.empty() ? "" : ", ") + item; };
    if (changed.bitRate != 0) {
        if (found.can.bitRate.value_or(0) != 0)
            add("bit rate " + std::to_string(*found.can.bitRate));
        else
            add("bit rate " + std::to_string(changed.bitRate) + " kept (it had none)");
    }
    if (changed.dataBitRate != 0) {
        if (found.can.ctrlMode & CAN_CTRLMODE_FD)
            add("data bit rate " + std::to_string(found.can.dataBitRate.value_or(0)));
        else
            add("FD mode off");
    }
    if (changed.listenOnly) add("listen-only off");
    add(found.up ? "link up" : "link down");
    return text;
}
