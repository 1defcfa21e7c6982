// The bit rate of a SocketCAN controller, through the kernel's routing
// netlink socket (what `ip link set can0 type can bitrate N` sends).
//
// The kernel takes a new bit timing only while the interface is down, and
// only from a process with CAP_NET_ADMIN. SetSocketCanBitRate therefore
// reads the running rate first and leaves a controller that already runs at
// the rate alone (so no privilege is needed then); otherwise it takes the
// interface down, sets the rate and brings it up again if it was up.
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
    kRefused,       // the kernel refused the rate (out of the controller's range) or netlink failed
};

const char* DescribeBitRateResult(BitRateResult result);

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
// From a link message: whether it is a CAN controller, and its bit rate.
struct LinkCanInfo {
    bool isCan = false;
    std::optional<std::uint32_t> bitRate;
};
std::optional<LinkCanInfo> ParseLinkReply(const std::uint8_t* data, std::size_t size, std::uint32_t seq);
