// Frames, error frames, the socket's per-message data and the bit-rate
// netlink messages, as the kernel writes and reads them.
#include <gtest/gtest.h>

#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <vector>

#include "can/socketcan/adapter_list.h"
#include "can/socketcan/bit_rate_netlink.h"
#include "can/socketcan/frame_mapping.h"
#include "can/socketcan/received_message.h"

namespace {

// The identifier goes in with its flag bits, so callers OR in CAN_EFF_FLAG, CAN_RTR_FLAG or
// CAN_ERR_FLAG themselves. The list may hold at most eight bytes, the size of a classic frame's
// data, because the copy is not bounded. Bytes beyond the list stay zero, and an empty list skips
// the copy since its data pointer may be null.
can_frame KernelFrame(canid_t id, std::vector<std::uint8_t> bytes) {
    can_frame f{};
    f.can_id = id;
    f.len = static_cast<std::uint8_t>(bytes.size());
    if (!bytes.empty()) std::memcpy(f.data, bytes.data(), bytes.size());
    return f;
}

TEST(SocketCanFrames, KernelFramesBecomeLayerFrames) {
    struct Case {
        const char* what;
        can_frame in;
        std::uint32_t id;
        std::uint32_t flags;
        std::uint32_t dlc;
        std::vector<std::uint8_t> data;  // what the entry holds
    };
    // The kernel keeps frame kind and identifier in one word, and each row shows them taken apart:
    // 0x1ABCDEF0 | CAN_EFF_FLAG must give id 0x1ABCDEF0 and canMSG_EXT. The small extended
    // identifier shows that the kind comes from the flag bit and not from the size of the number,
    // as 0x7 would fit a standard frame too.
    const Case cases[] = {
        {"standard", KernelFrame(0x123, {1, 2}), 0x123, canMSG_STD, 2, {1, 2, 0, 0, 0, 0, 0, 0}},
        {"extended", KernelFrame(0x1ABCDEF0 | CAN_EFF_FLAG, {1, 2, 3, 4, 5, 6, 7, 8}), 0x1ABCDEF0, canMSG_EXT, 8,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"extended with a small identifier", KernelFrame(0x7 | CAN_EFF_FLAG, {}), 0x7, canMSG_EXT, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        // A remote frame's bytes are whatever was in the buffer; they are not data.
        {"remote", KernelFrame(0x322 | CAN_RTR_FLAG, {9, 9, 9}), 0x322, canMSG_STD | canMSG_RTR, 3,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        // Controller restarted | no ACK: the class with bit 29, not data frame 0x120.
        {"error", KernelFrame(0x120 | CAN_ERR_FLAG, {0, 4, 0, 0, 0, 0, 0, 0}), 0x120 | 0x20000000, canMSG_ERROR_FRAME, 8,
         {0, 4, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CanFrame e;
        // The time stamp is an argument because a can_frame has no field for one; 77 is arbitrary
        // and has to come out unchanged as timeUs.
        ASSERT_TRUE(FromKernelFrame(c.in, 77, e)) << c.what;
        EXPECT_EQ(e.id, c.id) << c.what;
        EXPECT_EQ(e.flags, c.flags) << c.what;
        EXPECT_EQ(e.dlc, c.dlc) << c.what;
        EXPECT_EQ(e.timeUs, 77) << c.what;
        // All eight bytes are compared, not just the first dlc, so the mapping must leave zeros
        // behind a short payload. The remote row relies on this: its length stays 3 while its
        // three nines must not come through.
        EXPECT_EQ(std::vector<std::uint8_t>(e.data, e.data + 8), c.data) << c.what;
    }
    // The length is set by hand because KernelFrame would copy twelve bytes into an eight-byte
    // array. A classic frame ends at 8, so 12 has to be refused.
    can_frame tooLong = KernelFrame(0x100, {});
    tooLong.len = 12;
    CanFrame untouched;
    EXPECT_FALSE(FromKernelFrame(tooLong, 0, untouched));
}

TEST(SocketCanFrames, OutgoingFramesAreCheckedAndMapped) {
    const std::uint8_t bytes[8] = {0xA1, 0xB2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        std::int32_t id;
        std::uint32_t dlc;
        std::uint32_t flags;
        canStatus status;
        canid_t kernelId;
    };
    // The limits are tested from both sides: 0x7FF is the largest 11-bit identifier and 0x800 the
    // first that needs 12 bits, while 0x20000000 is the first beyond 29 bits. The row with flags 0
    // shows that a frame naming no type is taken as standard. Rows that fail give 0 as kernelId,
    // which is not looked at.
    const Case cases[] = {
        {"standard", 0x321, 2, canMSG_STD, canOK, 0x321},
        {"largest standard", 0x7FF, 8, 0, canOK, 0x7FF},
        {"standard out of range", 0x800, 1, canMSG_STD, canERR_PARAM, 0},
        {"extended", 0x1ABCDEF0, 0, canMSG_EXT, canOK, 0x1ABCDEF0 | CAN_EFF_FLAG},
        {"extended out of range", 0x20000000, 0, canMSG_EXT, canERR_PARAM, 0},
        {"negative", -1, 0, canMSG_STD, canERR_PARAM, 0},
        {"nine bytes", 0x100, 9, canMSG_STD, canERR_PARAM, 0},
        {"remote", 0x322, 3, canMSG_STD | canMSG_RTR, canOK, 0x322 | CAN_RTR_FLAG},
        {"error frame", 0x40, 8, canMSG_ERROR_FRAME, canERR_NOT_SUPPORTED, 0},
    };
    for (const Case& c : cases) {
        CanFrame in;
        // The cast turns -1 into 0xFFFFFFFF, so a negative identifier is refused by the same upper
        // limit as one that is too large.
        in.id = static_cast<std::uint32_t>(c.id);  // as canWrite passes a negative one on
        in.flags = c.flags;
        in.dlc = c.dlc;
        std::memcpy(in.data, bytes, sizeof bytes);
        // Starting from zeros matters for the remote row: its data[0] is then still 0 unless the
        // mapping copied the 0xA1 from the input.
        can_frame out{};
        ASSERT_EQ(ToKernelFrame(in, out), c.status) << c.what;
        // A refused frame is judged by its status alone; what the output holds after a failure is
        // not part of what is tested.
        if (c.status != canOK) continue;
        EXPECT_EQ(out.can_id, c.kernelId) << c.what;
        EXPECT_EQ(out.len, c.dlc) << c.what;
        // A remote frame keeps its requested length, 3 here, but carries no payload, so only data
        // frames are compared with the input bytes.
        if (c.flags & canMSG_RTR) EXPECT_EQ(out.data[0], 0) << c.what;
        else EXPECT_EQ(std::memcmp(out.data, bytes, c.dlc), 0) << c.what;
    }
}

// A message header with the control data the kernel attaches.
struct Control {
    // The CMSG macros treat this buffer as cmsghdr structures, so it needs their alignment. It
    // must have room for both records at once, each with its padding.
    alignas(cmsghdr) unsigned char space[kReceiveControlBytes] = {};
    msghdr header{};
    // Either record may be left out, and a drop count without a stamp then takes the first place.
    // The header points into this object's own buffer, so a copy would still refer to the buffer
    // of the object it was copied from.
    Control(std::optional<timeval> stamp, std::optional<std::uint32_t> drops) {
        header.msg_control = space;
        // The full size has to be set before CMSG_FIRSTHDR is called, which returns null when the
        // control length is too small for one header. The length really used replaces it at the
        // end.
        header.msg_controllen = sizeof space;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        std::size_t used = 0;
        if (stamp) {
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_TIMESTAMP;
            c->cmsg_len = CMSG_LEN(sizeof(timeval));
            std::memcpy(CMSG_DATA(c), &*stamp, sizeof(timeval));
            // CMSG_SPACE counts the padding after the payload and CMSG_LEN does not. The next
            // header starts after the padding, so offsets advance by the former while cmsg_len
            // holds the latter.
            used += CMSG_SPACE(sizeof(timeval));
            header.msg_controllen = used;
            c = drops ? reinterpret_cast<cmsghdr*>(space + used) : nullptr;
        }
        if (drops) {
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SO_RXQ_OVFL;
            c->cmsg_len = CMSG_LEN(sizeof(std::uint32_t));
            std::memcpy(CMSG_DATA(c), &*drops, sizeof(std::uint32_t));
            used += CMSG_SPACE(sizeof(std::uint32_t));
        }
        header.msg_controllen = used;
        // With no records the header looks as it does when no control data came: a null pointer
        // and length 0.
        if (used == 0) header.msg_control = nullptr;
    }
};

TEST(SocketCanMessages, TimeStampAndDropCountAreRead) {
    const Control both(timeval{1700000000, 123456}, 42u);
    const ReceivedMessage m = ParseReceivedMessage(both.header);
    // Seconds and microseconds are joined into one count: 1700000000 * 1000000 + 123456. This
    // needs 64 bits.
    EXPECT_EQ(m.receivedUs, 1700000000123456);
    EXPECT_EQ(m.drops, 42u);

    // A missing stamp reads as 0, but a missing drop count stays empty, so that it can be told
    // from a real count of zero.
    const Control neither(std::nullopt, std::nullopt);
    const ReceivedMessage none = ParseReceivedMessage(neither.header);
    EXPECT_EQ(none.receivedUs, 0);
    EXPECT_FALSE(none.drops.has_value());

    const Control dropsOnly(std::nullopt, 7u);
    EXPECT_EQ(ParseReceivedMessage(dropsOnly.header).drops, 7u);
}

TEST(SocketCanMessages, DropCountsBecomeGapsBeforeTheNextFrame) {
    // The kernel reports a running total, and Account returns the growth since the last total it
    // was given. The calls below build on each other, so their order matters.
    DropTracker t;
    EXPECT_EQ(t.Account(0u), 0u);
    EXPECT_EQ(t.Account(0u), 0u);
    EXPECT_EQ(t.Account(5u), 5u);        // five dropped before this frame
    EXPECT_EQ(t.Account(5u), 0u);        // and none since
    EXPECT_EQ(t.Account(std::nullopt), 0u);
    // The previous total is still 5, as the empty report before this one must not disturb it:
    // 0xFFFFFFFE - 5 = 0xFFFFFFF9.
    EXPECT_EQ(t.Account(0xFFFFFFFEu), 0xFFFFFFF9u);
    // Unsigned subtraction gives the right gap over the wrap: 3 - 0xFFFFFFFE is 5 modulo 2^32, for
    // the steps to 0xFFFFFFFF, 0, 1, 2 and 3.
    EXPECT_EQ(t.Account(3u), 5u);        // across the kernel counter's wrap
    t.Restart();                         // a reopened socket counts from zero
    // Without the restart the old total of 3 would still count, and 2 - 3 would report 0xFFFFFFFF
    // lost frames.
    EXPECT_EQ(t.Account(2u), 2u);
}

// Walks a request's attributes the way the kernel does.
std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> Attributes(const std::uint8_t* p, std::size_t n) {
    // Only one level is split up. A nested attribute comes back as raw bytes, which the caller
    // passes in again to reach the next level.
    std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> out;
    while (n >= sizeof(rtattr)) {
        // The header is copied out because the bytes may come from a vector at an offset with no
        // promised alignment for rtattr.
        rtattr a;
        std::memcpy(&a, p, sizeof a);
        EXPECT_GE(a.rta_len, sizeof(rtattr));
        EXPECT_LE(a.rta_len, n);
        // The expectations above record a bad length but do not stop the walk. This check does, as
        // a length below the header size or beyond the remaining bytes would make the copy below
        // run wrong.
        if (a.rta_len < sizeof(rtattr) || a.rta_len > n) break;
        out.push_back({a.rta_type, std::vector<std::uint8_t>(p + RTA_LENGTH(0), p + a.rta_len)});
        // rta_len leaves out the padding, but the next attribute starts on a four-byte boundary:
        // "can" gives length 4 + 3 = 7 and a step of 8. The last attribute may lack its padding,
        // so the step can exceed n, and stopping first keeps the unsigned n from wrapping.
        const std::size_t step = RTA_ALIGN(a.rta_len);
        if (step >= n) break;
        p += step;
        n -= step;
    }
    return out;
}

TEST(SocketCanBitRate, RequestCarriesTheRateNestedAsIpSendsIt) {
    const std::vector<std::uint8_t> m = BuildBitRateRequest(7, 250000, 99);
    nlmsghdr h;
    std::memcpy(&h, m.data(), sizeof h);
    EXPECT_EQ(h.nlmsg_len, m.size());
    EXPECT_EQ(h.nlmsg_type, RTM_NEWLINK);
    EXPECT_EQ(h.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
    EXPECT_EQ(h.nlmsg_seq, 99u);
    ifinfomsg info;
    std::memcpy(&info, m.data() + NLMSG_HDRLEN, sizeof info);
    EXPECT_EQ(info.ifi_index, 7);
    EXPECT_EQ(info.ifi_change, 0u);  // the rate alone; up or down is left as it is

    // Attributes start after the netlink header and the ifinfomsg, each rounded up to netlink's
    // alignment. The nesting checked from here is IFLA_LINKINFO, in it the kind and
    // IFLA_INFO_DATA, and in the latter the bit timing.
    const std::size_t skip = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
    const auto top = Attributes(m.data() + skip, m.size() - skip);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].first, IFLA_LINKINFO);
    const auto linkInfo = Attributes(top[0].second.data(), top[0].second.size());
    ASSERT_EQ(linkInfo.size(), 2u);
    EXPECT_EQ(linkInfo[0].first, IFLA_INFO_KIND);
    // The payload is compared at its full length, so the kind must be three bytes with no
    // terminating zero.
    EXPECT_EQ(std::string(linkInfo[0].second.begin(), linkInfo[0].second.end()), "can");
    EXPECT_EQ(linkInfo[1].first, IFLA_INFO_DATA);
    const auto data = Attributes(linkInfo[1].second.data(), linkInfo[1].second.size());
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].first, IFLA_CAN_BITTIMING);
    ASSERT_EQ(data[0].second.size(), sizeof(can_bittiming));
    can_bittiming timing;
    std::memcpy(&timing, data[0].second.data(), sizeof timing);
    EXPECT_EQ(timing.bitrate, 250000u);
    EXPECT_EQ(timing.brp, 0u);  // the driver works the timing out

    // A link reply laid out the same way reads back as a CAN controller at that rate.
    std::vector<std::uint8_t> reply = m;
    // The request can stand in for a reply because it has the same message type, RTM_NEWLINK, and
    // the same nesting. The last argument is the sequence number, which has to match the 99 it was
    // built with.
    const std::optional<LinkCanInfo> read = ParseLinkReply(reply.data(), reply.size(), 99);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->isCan);
    EXPECT_EQ(read->bitRate, 250000u);
    EXPECT_FALSE(ParseLinkReply(reply.data(), reply.size(), 100).has_value());  // another request's
    EXPECT_FALSE(ParseLinkReply(reply.data(), reply.size() - 5, 99).has_value());  // cut short
}

TEST(SocketCanBitRate, UpDownRequestAndAcknowledgements) {
    const std::vector<std::uint8_t> down = BuildSetUpRequest(3, false, 5);
    ifinfomsg info;
    std::memcpy(&info, down.data() + NLMSG_HDRLEN, sizeof info);
    EXPECT_EQ(info.ifi_index, 3);
    // ifi_change is the mask of flags to alter and ifi_flags gives their new values. Taking a link
    // down is therefore IFF_UP in the mask with 0 in the flags, and other flags are left alone.
    EXPECT_EQ(info.ifi_change, static_cast<unsigned>(IFF_UP));
    EXPECT_EQ(info.ifi_flags, 0u);
    // The vector is a temporary that lives until the end of this statement, so copying from its
    // data here is fine, but the pointer must not be kept.
    std::memcpy(&info, BuildSetUpRequest(3, true, 6).data() + NLMSG_HDRLEN, sizeof info);
    EXPECT_EQ(info.ifi_flags, static_cast<unsigned>(IFF_UP));

    // Netlink answers with NLMSG_ERROR for success as well as failure: error 0 is the
    // acknowledgement, and a failure is a negative errno.
    auto ack = [](std::uint32_t seq, int error) {
        std::vector<std::uint8_t> b(NLMSG_SPACE(sizeof(nlmsgerr)));
        nlmsghdr h{};
        h.nlmsg_len = static_cast<std::uint32_t>(b.size());
        h.nlmsg_type = NLMSG_ERROR;
        h.nlmsg_seq = seq;
        nlmsgerr e{};
        e.error = error;
        std::memcpy(b.data(), &h, sizeof h);
        std::memcpy(b.data() + NLMSG_HDRLEN, &e, sizeof e);
        return b;
    };
    const std::vector<std::uint8_t> done = ack(5, 0), refused = ack(5, -EPERM);
    EXPECT_EQ(ParseAck(done.data(), done.size(), 5), 0);
    // The sign is turned round, so callers get EPERM itself. An empty result means something else:
    // not an answer to this request, or too few bytes to read, as with 3 bytes below.
    EXPECT_EQ(ParseAck(refused.data(), refused.size(), 5), EPERM);
    EXPECT_FALSE(ParseAck(refused.data(), refused.size(), 6).has_value());
    EXPECT_FALSE(ParseAck(refused.data(), 3, 5).has_value());

    // A vcan's link reply names its kind and has no bit timing.
    std::vector<std::uint8_t> vcan = BuildGetLinkRequest(4, 8);
    // Appends one attribute at the end of the message. The position is kept as an offset because
    // resize may move the buffer, and the bytes it adds are zero, which fills the padding.
    auto put = [&](unsigned short type, const void* data, std::size_t n) {
        const std::size_t at = vcan.size();
        vcan.resize(at + RTA_SPACE(n));
        rtattr a{static_cast<unsigned short>(RTA_LENGTH(n)), type};
        std::memcpy(vcan.data() + at, &a, sizeof a);
        std::memcpy(vcan.data() + at + RTA_LENGTH(0), data, n);
    };
    // The five bytes include the terminating zero, unlike the three-byte "can" in the request
    // above, so the parser meets both forms. The length is 4 + 5 = 9, padded to 12.
    std::vector<std::uint8_t> kind(RTA_SPACE(5));
    rtattr k{static_cast<unsigned short>(RTA_LENGTH(5)), IFLA_INFO_KIND};
    std::memcpy(kind.data(), &k, sizeof k);
    std::memcpy(kind.data() + RTA_LENGTH(0), "vcan", 5);
    // Cuts the request back to its two fixed headers, so that the link info becomes the first
    // attribute. The sequence number 8 stays in the header and is what the parser matches later.
    vcan.resize(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)));
    put(IFLA_LINKINFO, kind.data(), kind.size());
    nlmsghdr h;
    std::memcpy(&h, vcan.data(), sizeof h);
    h.nlmsg_type = RTM_NEWLINK;
    // The length can be filled in only after the last attribute is added, as it covers the whole
    // message.
    h.nlmsg_len = static_cast<std::uint32_t>(vcan.size());
    std::memcpy(vcan.data(), &h, sizeof h);
    const std::optional<LinkCanInfo> read = ParseLinkReply(vcan.data(), vcan.size(), 8);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->isCan);
    EXPECT_FALSE(read->bitRate.has_value());
}

TEST(SocketCanAdapters, CountsCanInterfacesOfDevicesInNameOrder) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's trees; the
    // removal below clears what an earlier run with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("velmar-sysfs-" + std::to_string(getpid()));
    fs::remove_all(root);
    struct Interface {
        const char* name;
        const char* under;  // where sysfs keeps it
        int type;
    };
    // The type alone does not decide: vcan0 and vxcan1 have the same 280 as the others but lie
    // under devices/virtual and must be left out. slcan0 shows that the name need not start with
    // "can", and can1 is made before can0 so that the order cannot come from creation.
    const Interface interfaces[] = {
        {"can1", "devices/pci0000:00/0000:00:04.0/net", 280},
        {"can0", "devices/pci0000:00/0000:00:03.0/net", 280},
        {"vcan0", "devices/virtual/net", 280},
        {"vxcan1", "devices/virtual/net", 280},
        {"slcan0", "devices/pci0000:00/usb1/1-1/net", 280},
        {"eth0", "devices/pci0000:00/0000:00:02.0/net", 1},
    };
    fs::create_directories(root / "class/net");
    for (const Interface& i : interfaces) {
        const fs::path dir = root / i.under / i.name;
        fs::create_directories(dir);
        std::ofstream(dir / "type") << i.type << "\n";
        // As in sysfs, the class directory holds only links. Where an interface belongs shows only
        // once its link is resolved.
        fs::create_directory_symlink(dir, root / "class/net" / i.name);
    }
    EXPECT_EQ(SocketCanAdapters((root / "class/net").string()), (std::vector<std::string>{"can0", "can1", "slcan0"}));
    // A directory that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(SocketCanAdapters((root / "none").string()).empty());
    fs::remove_all(root);
}

}  // namespace

namespace {

// The IFLA_CAN_* attributes of a configure request, by type.
std::map<unsigned, std::vector<std::uint8_t>> CanAttributes(const std::vector<std::uint8_t>& m) {
    const std::size_t skip = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
    // Stays empty when the message has no link info or no CAN data, so callers check count before
    // at, which would throw. If a type came twice, the later one would win.
    std::map<unsigned, std::vector<std::uint8_t>> out;
    for (const auto& [type, body] : Attributes(m.data() + skip, m.size() - skip)) {
        if (type != IFLA_LINKINFO) continue;
        for (const auto& [itype, ibody] : Attributes(body.data(), body.size()))
            if (itype == IFLA_INFO_DATA)
                for (const auto& [ctype, cbody] : Attributes(ibody.data(), ibody.size())) out[ctype] = cbody;
    }
    return out;
}

std::uint32_t TimingRate(const std::vector<std::uint8_t>& body) {
    can_bittiming t{};
    // Copies no more than the body holds, so a short attribute leaves the remaining fields zero
    // and is not read past its end.
    std::memcpy(&t, body.data(), std::min(body.size(), sizeof t));
    return t.bitrate;
}

// A request's data-phase rate (nullopt: none) and its mode bits (mask 0:
// no IFLA_CAN_CTRLMODE).
void ExpectDataTimingAndMode(const std::map<unsigned, std::vector<std::uint8_t>>& a,
                             std::optional<std::uint32_t> data, std::uint32_t modeMask, std::uint32_t modeFlags) {
    // An absent attribute becomes nullopt, so one comparison checks both whether the rate is there
    // and what it is.
    EXPECT_EQ(a.count(IFLA_CAN_DATA_BITTIMING) ? std::optional(TimingRate(a.at(IFLA_CAN_DATA_BITTIMING)))
                                                : std::nullopt,
              data);
    // A failed ASSERT leaves only this helper, and the calling test goes on. It also guards the at
    // below, which would throw without the attribute.
    ASSERT_EQ(a.count(IFLA_CAN_CTRLMODE), modeMask ? 1u : 0u);
    if (modeMask) {
        can_ctrlmode mode;
        std::memcpy(&mode, a.at(IFLA_CAN_CTRLMODE).data(), sizeof mode);
        // The mask names the mode bits the request touches and the flags give their new state, so
        // a mode is switched off by its bit in the mask and 0 in the flags.
        EXPECT_EQ(mode.mask, modeMask);
        EXPECT_EQ(mode.flags, modeFlags);
    }
}

// What a configure request carries, from what runs now and what is asked:
// nothing when it is so already (the link is then not touched); FD mode
// with both timings in one message (the nominal one as it runs when only
// the data rate is asked); listen-only by its mode bit alone.
TEST(SocketCanBitRate, ConfigureRequestsCarryOnlyWhatDiffers) {
    LinkCanInfo at500;
    at500.isCan = true;
    at500.bitRate = 500000;
    LinkCanInfo fdAt500 = at500;
    fdAt500.dataBitRate = 2000000;
    fdAt500.ctrlMode = CAN_CTRLMODE_FD;
    struct Case {
        const char* what;
        LinkCanInfo now;
        LinkSettings asked;
        std::optional<std::uint32_t> nominal, data;  // in the request; nullopt: not there
        std::uint32_t modeMask;                      // 0: no IFLA_CAN_CTRLMODE
        bool empty;
    };
    // In what is asked, a rate of 0 or false means "not asked", not "switch off"; this is why FD
    // at 2000000 with nominal 0 needs no change. In the last row the nominal rate already runs at
    // 500000, yet it is sent because the data rate goes with it.
    const Case cases[] = {
        {"rate already right", at500, {500000, 0, false}, {}, {}, 0, true},
        {"FD already as asked", fdAt500, {500000, 2000000, false}, {}, {}, 0, true},
        {"FD already, data rate alone asked", fdAt500, {0, 2000000, false}, {}, {}, 0, true},
        {"another rate", at500, {250000, 0, false}, 250000, {}, 0, false},
        {"data rate alone", at500, {0, 2000000, false}, 500000, 2000000, CAN_CTRLMODE_FD, false},
        {"FD on, another data rate", fdAt500, {0, 5000000, false}, 500000, 5000000, CAN_CTRLMODE_FD, false},
        {"listen only", at500, {0, 0, true}, {}, {}, CAN_CTRLMODE_LISTENONLY, false},
        {"all", at500, {500000, 2000000, true}, 500000, 2000000, CAN_CTRLMODE_FD | CAN_CTRLMODE_LISTENONLY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> m = BuildConfigureRequest(3, c.now, c.asked, 11);
        // NeedsChange and the builder must agree, as the one says whether the other has anything
        // to send.
        EXPECT_EQ(NeedsChange(c.now, c.asked), !c.empty);
        if (c.empty) {
            EXPECT_TRUE(m.empty());
            continue;
        }
        ASSERT_FALSE(m.empty());
        ifinfomsg info;
        std::memcpy(&info, m.data() + NLMSG_HDRLEN, sizeof info);
        EXPECT_EQ(info.ifi_change, 0u) << "up or down is left as it is";
        const auto a = CanAttributes(m);
        EXPECT_EQ(a.count(IFLA_CAN_BITTIMING) ? std::optional(TimingRate(a.at(IFLA_CAN_BITTIMING))) : std::nullopt,
                  c.nominal);
        // The mask is passed as the flags too, because a configure request only turns modes on.
        ExpectDataTimingAndMode(a, c.data, c.modeMask, c.modeMask);
    }
}

// Putting back carries only what was changed and differs now, as it was
// found: a rate with its sample point and jump width; FD mode back on with
// both timings, or off by its mode bit alone; listen-only by its bit. A rate
// on a controller that had none stays (the kernel cannot take it away).
TEST(SocketCanBitRate, PutBackRequestsCarryWhatWasFound) {
    LinkCanInfo at500;
    at500.isCan = true;
    at500.bitRate = 500000;
    at500.samplePoint = 750;
    at500.sjw = 2;
    // Sample point and jump width differ from those of at500, so a request that took them from the
    // running state and not from the found one would show.
    LinkCanInfo at250 = at500;
    at250.bitRate = 250000;
    at250.samplePoint = 875;
    at250.sjw = 1;
    LinkCanInfo fdAt500 = at500;
    fdAt500.ctrlMode = CAN_CTRLMODE_FD;
    fdAt500.dataBitRate = 2000000;
    fdAt500.dataSamplePoint = 800;
    LinkCanInfo at500ListenOnly = at500;
    at500ListenOnly.ctrlMode = CAN_CTRLMODE_LISTENONLY;
    LinkCanInfo noRate;
    noRate.isCan = true;
    struct Case {
        const char* what;
        LinkCanInfo now, found;
        LinkSettings changed;
        std::optional<std::uint32_t> nominal, data;  // in the request; nullopt: not there
        std::uint32_t modeMask, modeFlags;           // mask 0: no IFLA_CAN_CTRLMODE
        bool empty;
    };
    // Each row gives the state now, the state found and the settings that were changed. In "FD
    // mode back on" the changed data rate is 5000000, but the request must carry the found
    // 2000000. In the last row listen-only is on but was not among the changes, so it is left on.
    const Case cases[] = {
        {"the rate", at250, at500, {250000, 0, false}, 500000, {}, 0, 0, false},
        {"the rate, put back already", at500, at500, {250000, 0, false}, {}, {}, 0, 0, true},
        {"a rate it had none of", at250, noRate, {250000, 0, false}, {}, {}, 0, 0, true},
        {"FD mode off again", fdAt500, at500, {0, 2000000, false}, {}, {}, CAN_CTRLMODE_FD, 0, false},
        {"FD mode back on", at500, fdAt500, {0, 5000000, false}, 500000, 2000000, CAN_CTRLMODE_FD, CAN_CTRLMODE_FD,
         false},
        {"listen-only off again", at500ListenOnly, at500, {0, 0, true}, {}, {}, CAN_CTRLMODE_LISTENONLY, 0, false},
        {"listen-only, not changed", at500ListenOnly, at500ListenOnly, {250000, 0, false}, {}, {}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> m = BuildPutBackRequest(3, c.now, c.found, c.changed, 12);
        if (c.empty) {
            EXPECT_TRUE(m.empty());
            continue;
        }
        ASSERT_FALSE(m.empty());
        const auto a = CanAttributes(m);
        EXPECT_EQ(a.count(IFLA_CAN_BITTIMING) ? std::optional(TimingRate(a.at(IFLA_CAN_BITTIMING))) : std::nullopt,
                  c.nominal);
        if (c.nominal) {
            can_bittiming t{};
            std::memcpy(&t, a.at(IFLA_CAN_BITTIMING).data(), sizeof t);
            // These hold for each row with a nominal rate, since both found states that have one
            // at 500000 take 750 and 2 from at500.
            EXPECT_EQ(t.sample_point, 750u);
            EXPECT_EQ(t.sjw, 2u);
        }
        ExpectDataTimingAndMode(a, c.data, c.modeMask, c.modeFlags);
    }
}

// What a change made differ from the controller as found, in the words the
// player says it in, and what putting it back returns to.
TEST(SocketCanBitRate, ChangesAndWhatWasFoundInWords) {
    LinkState found;
    found.can.isCan = true;
    found.can.bitRate = 500000;
    found.up = true;
    struct Case {
        const char* what;
        LinkSettings asked;
        std::vector<std::string> changes;
        const char* found;
    };
    const Case cases[] = {
        {"another rate", {250000, 0, false}, {"bit rate set to 250000 (was 500000)"}, "bit rate 500000, link up"},
        {"the rate it had, and listen-only",
         {500000, 0, true},
         {"listen-only set"},
         "listen-only off, link up"},
        {"a data rate",
         {0, 2000000, false},
         {"data bit rate set to 2000000, FD mode on (was off)"},
         "FD mode off, link up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ChangedFrom drops what was so already: 500000 with listen-only, asked of a controller at
        // 500000, leaves listen-only alone, and neither text mentions the rate.
        const LinkSettings changed = ChangedFrom(found.can, c.asked);
        EXPECT_EQ(DescribeChanges(found.can, changed), c.changes);
        EXPECT_EQ(DescribeFound(found, changed), c.found);
    }
    // A controller without a rate cannot be given back that state, so the text says that the new
    // rate is kept.
    LinkState bare;
    bare.can.isCan = true;
    const LinkSettings rate = ChangedFrom(bare.can, {250000, 0, false});
    EXPECT_EQ(DescribeChanges(bare.can, rate), std::vector<std::string>{"bit rate set to 250000 (was none)"});
    EXPECT_EQ(DescribeFound(bare, rate), "bit rate 250000 kept (it had none), link down");
}

// A link can send once it is up and running, its controller on the bus.
TEST(SocketCanBitRate, ALinkRunsWhenUpRunningAndOnTheBus) {
    const unsigned both = IFF_UP | IFF_RUNNING;
    EXPECT_TRUE(LinkRuns(both, CAN_STATE_ERROR_ACTIVE));
    EXPECT_TRUE(LinkRuns(both, CAN_STATE_ERROR_PASSIVE));
    // An unknown controller state does not count against the link; the two interface flags then
    // decide.
    EXPECT_TRUE(LinkRuns(both, std::nullopt));
    EXPECT_FALSE(LinkRuns(IFF_UP, CAN_STATE_ERROR_ACTIVE));
    EXPECT_FALSE(LinkRuns(IFF_RUNNING, CAN_STATE_ERROR_ACTIVE));
    EXPECT_FALSE(LinkRuns(both, CAN_STATE_STOPPED));
    EXPECT_FALSE(LinkRuns(both, CAN_STATE_BUS_OFF));
}

// A link reply of an FD controller: both rates, its modes, and that it can
// do FD (it has data-phase timing limits).
TEST(SocketCanBitRate, AnFdControllersLinkReplyIsRead) {
    // Starting from an empty LinkCanInfo makes all three settings differ, so the request holds
    // both timings and the mode bits.
    std::vector<std::uint8_t> m = BuildConfigureRequest(5, LinkCanInfo{}, {500000, 2000000, true}, 21);
    // Add IFLA_CAN_DATA_BITTIMING_CONST inside IFLA_INFO_DATA, as the kernel's reply has it.
    const std::size_t skip = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
    // Lengthens the attribute whose header is at the given offset. The header is copied out and
    // back because the byte vector promises no alignment for it.
    auto grow = [&](std::size_t at, std::size_t by) {
        rtattr a;
        std::memcpy(&a, m.data() + at, sizeof a);
        a.rta_len = static_cast<unsigned short>(a.rta_len + by);
        std::memcpy(m.data() + at, &a, sizeof a);
    };
    // Offsets of the headers: link info at 32, the kind inside it at 36, and the data at 36 +
    // RTA_SPACE(3) = 44.
    const std::size_t linkInfo = skip, kind = linkInfo + RTA_LENGTH(0), data = kind + RTA_SPACE(3);
    const std::size_t extra = RTA_SPACE(sizeof(can_bittiming_const));
    // The limits themselves stay zero, as hasFd is expected from the attribute being there.
    std::vector<std::uint8_t> limits(extra);
    rtattr c{static_cast<unsigned short>(RTA_LENGTH(sizeof(can_bittiming_const))), IFLA_CAN_DATA_BITTIMING_CONST};
    std::memcpy(limits.data(), &c, sizeof c);
    // Appending at the very end works because IFLA_INFO_DATA is the last attribute inside
    // IFLA_LINKINFO, which is itself the last in the message. Both enclosing lengths and nlmsg_len
    // must then grow by the same amount, or the parser would not see the new attribute as nested.
    m.insert(m.end(), limits.begin(), limits.end());
    grow(linkInfo, extra);
    grow(data, extra);
    nlmsghdr h;
    std::memcpy(&h, m.data(), sizeof h);
    h.nlmsg_len = static_cast<std::uint32_t>(m.size());
    std::memcpy(m.data(), &h, sizeof h);
    const std::optional<LinkCanInfo> read = ParseLinkReply(m.data(), m.size(), 21);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->isCan);
    EXPECT_EQ(read->bitRate, 500000u);
    EXPECT_EQ(read->dataBitRate, 2000000u);
    EXPECT_EQ(read->ctrlMode, CAN_CTRLMODE_FD | CAN_CTRLMODE_LISTENONLY);
    EXPECT_TRUE(read->hasFd);
    // What was read back must satisfy the settings it was built from, so asking for them again
    // would leave the link alone.
    EXPECT_FALSE(NeedsChange(*read, {500000, 2000000, true}));
}

// The length may be at most 64, the size of the data array. Each byte differs from its neighbours,
// 0x40 up to 0x7F for a full frame, so a shifted or shortened copy shows up.
canfd_frame KernelFd(canid_t id, std::uint8_t length, std::uint8_t flags) {
    canfd_frame f{};
    f.can_id = id;
    f.len = length;
    f.flags = flags;
    for (std::uint8_t i = 0; i < length; ++i) f.data[i] = static_cast<std::uint8_t>(0x40 + i);
    return f;
}

// FD frames both ways: identifier, length, bytes and flags as they are; a
// length no FD frame has, a remote FD frame, an FD frame handed to the
// classic mapping and the other way round are refused.
TEST(SocketCanFrames, FdFramesBothWays) {
    struct Case {
        const char* what;
        canfd_frame kernel;
        std::uint32_t id, flags;
    };
    // The eight-byte row would fit a classic frame too; it must still come out with canFDMSG_FDF,
    // which is what keeps the two kinds apart from here on.
    const Case cases[] = {
        {"64 bytes, bit-rate switch", KernelFd(0x123, 64, CANFD_BRS), 0x123, canMSG_STD | canFDMSG_FDF | canFDMSG_BRS},
        {"extended, error state", KernelFd(0x1ABCDEF0 | CAN_EFF_FLAG, 12, CANFD_ESI), 0x1ABCDEF0,
         canMSG_EXT | canFDMSG_FDF | canFDMSG_ESI},
        {"both flags, empty", KernelFd(0x7FF, 0, CANFD_BRS | CANFD_ESI), 0x7FF,
         canMSG_STD | canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI},
        {"8 bytes", KernelFd(0x1, 8, 0), 0x1, canMSG_STD | canFDMSG_FDF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanFrame e;
        ASSERT_TRUE(FromKernelFdFrame(c.kernel, 5, e));
        EXPECT_EQ(e.id, c.id);
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_EQ(e.dlc, c.kernel.len);
        EXPECT_EQ(std::memcmp(e.data, c.kernel.data, c.kernel.len), 0);
        // The way back must restore the kernel frame field by field, with CAN_EFF_FLAG in the
        // identifier again and no flags beyond those it came with.
        canfd_frame back{};
        ASSERT_EQ(ToKernelFdFrame(e, back), canOK);
        EXPECT_EQ(back.can_id, c.kernel.can_id);
        EXPECT_EQ(back.len, c.kernel.len);
        EXPECT_EQ(back.flags, c.kernel.flags);
        EXPECT_EQ(std::memcmp(back.data, c.kernel.data, c.kernel.len), 0);
        can_frame classic{};
        EXPECT_EQ(ToKernelFrame(e, classic), canERR_PARAM);
    }
    CanFrame untouched;
    // FD lengths above 8 go in steps, and 12 is followed by 16, so 13 cannot occur on the bus.
    EXPECT_FALSE(FromKernelFdFrame(KernelFd(0x1, 13, 0), 0, untouched));
    EXPECT_FALSE(FromKernelFdFrame(KernelFd(0x1 | CAN_RTR_FLAG, 8, 0), 0, untouched));
    CanFrame c;
    c.id = 0x10;
    c.dlc = 2;
    canfd_frame out{};
    // The frame has a valid identifier and length but was not marked canFDMSG_FDF, and that alone
    // gets it refused. With the mark set below, the remote flag is the reason, as CAN FD has no
    // remote frames.
    EXPECT_EQ(ToKernelFdFrame(c, out), canERR_PARAM);
    c.flags = canFDMSG_FDF | canMSG_RTR;
    EXPECT_EQ(ToKernelFdFrame(c, out), canERR_PARAM);
}

}  // namespace
