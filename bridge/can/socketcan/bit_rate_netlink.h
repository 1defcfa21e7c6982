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
// asked and brings it up again if it was up, and then waits (up to
// kRunningWait) until it runs: up, running and its controller on the bus,
// so that the first frame sent after it goes out. What is not asked is left
// as it is. What it found is kept by the caller, to put it back so at the
// end (PutBackSocketCan).
#pragma once

#include <chrono>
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

// How long a link brought up again is waited for to run.
inline constexpr std::chrono::milliseconds kRunningWait{2000};

// What a channel asks of its controller; 0 / false: as it is.
struct LinkSettings {
    std::uint32_t bitRate = 0;
    std::uint32_t dataBitRate = 0;  // with FD mode
    bool listenOnly = false;
    bool operator==(const LinkSettings&) const = default;
};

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
    std::uint32_t samplePoint = 0, sjw = 0;          // of the nominal bit timing (tenths of a percent, quanta)
    std::uint32_t dataSamplePoint = 0, dataSjw = 0;  // of the data-phase one
    bool hasFd = false;                        // the controller can do FD (it has data-phase timing limits)
    std::uint32_t ctrlMode = 0;                // CAN_CTRLMODE_* set now
    std::optional<std::uint32_t> ctrlModeSupported;  // where the kernel says
    std::optional<std::uint32_t> state;              // CAN_STATE_*, where the kernel says
};

// A controller as a change found it.
struct LinkState {
    LinkCanInfo can;
    bool up = false;  // its link (IFF_UP)
};

// What a change did: `before` is how the controller was when it was
// changed (nullopt: it was as asked, and not touched); `running` is false
// when its link, brought up again, did not run within kRunningWait.
struct LinkChange {
    std::optional<LinkState> before;
    bool running = true;
};

// The message that brings a controller now as `now` to `asked`; empty when
// it is so already. FD mode goes with both bit timings (the nominal one as
// it runs when only the data rate is asked), as the kernel requires.
std::vector<std::uint8_t> BuildConfigureRequest(int ifindex, const LinkCanInfo& now, const LinkSettings& asked,
                                                std::uint32_t seq);
// Whether a controller as `now` differs from what is asked.
bool NeedsChange(const LinkCanInfo& now, const LinkSettings& asked);
// The message that brings what `changed` names back to how `found` had it:
// its bit timing (with the nominal one where FD mode comes back on), FD
// mode, listen-only; empty when a controller as `now` has it so already.
std::vector<std::uint8_t> BuildPutBackRequest(int ifindex, const LinkCanInfo& now, const LinkCanInfo& found,
                                              const LinkSettings& changed, std::uint32_t seq);
// Whether a link of IFF_* `flags` and CAN_STATE_* `state` (nullopt: not
// said) can send: up, running, and its controller neither stopped nor bus-off.
bool LinkRuns(unsigned flags, std::optional<std::uint32_t> state);

BitRateResult ConfigureSocketCan(const std::string& interface, const LinkSettings& asked,
                                 LinkChange* change = nullptr);
// Puts back what `changed` names (the bit rates and FD mode, listen-only)
// as `found` had it, its link then up or down as `found` was; nothing when
// it is so already. `running` as for a change.
BitRateResult PutBackSocketCan(const std::string& interface, const LinkState& found, const LinkSettings& changed,
                               bool* running = nullptr);

// What of `asked` a controller as `found` did not have: what a change
// made differ, and what putting it back puts back.
LinkSettings ChangedFrom(const LinkCanInfo& found, const LinkSettings& asked);
// The changes in words, one item each: "bit rate set to 250000 (was
// 500000)", "data bit rate set to 2000000, FD mode on (was off)",
// "listen-only set".
std::vector<std::string> DescribeChanges(const LinkCanInfo& found, const LinkSettings& changed);
// How `found` had what `changed` names, and its link: "bit rate 500000,
// listen-only off, link up".
std::string DescribeFound(const LinkState& found, const LinkSettings& changed);
// The link information of the interface; nullopt for none.
std::optional<LinkCanInfo> SocketCanLink(const std::string& interface);
std::optional<LinkCanInfo> ParseLinkReply(const std::uint8_t* data, std::size_t size, std::uint32_t seq);
