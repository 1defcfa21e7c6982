// The bit rates and modes of a SocketCAN controller, through the kernel's
// routing netlink socket (what `ip link set can0 type can bitrate N dbitrate
// M fd on listen-only on` sends).
//
// The kernel takes a new bit timing or mode only while the interface is
// down, and only from a process with CAP_NET_ADMIN; FD mode only in one
// message with both bit timings. ConfigureSocketCan therefore reads the
// running settings first and leaves a controller that already runs as asked
// alone (its link is not touched, and no privilege is needed then);
// otherwise it takes the interface down, sends one message with all that is
// asked and brings it up again if it was up. What is not asked is left as
// it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class BitRateResult {
    kSet,           // the controller runs at the rate now
    kNoPermission,  // the process may not change it (no CAP_NET_ADMIN)
    kNoBitTiming,   // the interface has no bit timing (vcan, vxcan)
    kNoInterface,
    kNoFd,          // a data bit rate asked of a controller without CAN FD
    kRefused,       // the kernel refused the rate (out of the controller's range) or netlink failed
};

const char* DescribeBitRateResult(BitRateResult result);

// What a channel asks of its controller; 0 / false: as it is.
struct LinkSettings {
    std::uint32_t bitRate = 0;
    std::uint32_t dataBitRate = 0;  // with FD mode
    bool listenOnly = false;
    bool operator==(const LinkSettings&) const = default;
};

BitRateResult ConfigureSocketCan(const std::string& interface, const LinkSettings& asked);
BitRateResult SetSocketCanBitRate(const std::string& interface, std::uint32_t bitRate);
// The rate the controller runs at; nullopt for no such interface or one
// without bit timing.
std::optional<std::uint32_t> SocketCanBitRate(const std::string& interface);

// The messages, built and read without a socket.
std::vector<std::uint8_t> BuildGetLinkRequest(int ifindex, std::uint32_t seq);
std::vector<std::uint8_t> BuildSetUpRequest(int ifindex, bool up, std::uint32_t seq);
std::vector<std::uint8_t> BuildBitRateRequest(int ifindex, std::uint32_t bitRate, std::uint32_t seq);
// The error of an acknowledgement for `seq` (0: done); nullopt when the
// buffer holds no acknowledgement of it.
std::optional<int> ParseAck(const std::uint8_t* data, std::size_t size, std::uint32_t seq);
// From a link message: whether it is a CAN controller, its bit rates and
// modes.
struct LinkCanInfo {
    bool isCan = false;
    std::optional<std::uint32_t> bitRate;
    std::optional<std::uint32_t> dataBitRate;  // 0 or none: no FD mode set
    bool hasFd = false;                        // the controller can do FD (it has data-phase timing limits)
    std::uint32_t ctrlMode = 0;                // CAN_CTRLMODE_* set now
    std::optional<std::uint32_t> ctrlModeSupported;  // where the kernel says
};
// The message that brings a controller now as `now` to `asked`; empty when
// it is so already. FD mode goes with both bit timings (the nominal one as
// it runs when only the data rate is asked), as the kernel requires.
std::vector<std::uint8_t> BuildConfigureRequest(int ifindex, const LinkCanInfo& now, const LinkSettings& asked,
                                                std::uint32_t seq);
// Whether a controller as `now` differs from what is asked.
bool NeedsChange(const LinkCanInfo& now, const LinkSettings& asked);
// The link information of the interface; nullopt for none.
std::optional<LinkCanInfo> SocketCanLink(const std::string& interface);
std::optional<LinkCanInfo> ParseLinkReply(const std::uint8_t* data, std::size_t size, std::uint32_t seq);
