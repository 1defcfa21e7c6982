// One open SocketCAN channel: a raw CAN socket read directly by the thread
// that calls ReadWait (no thread of our own in between), several frames per
// system call (recvmmsg), with the kernel's reception time and error frames
// of every class.
//
// Threading: one thread reads (ReadWait); Write may be called from any
// other thread meanwhile. The socket keeps one descriptor number for the
// channel's life: a reopened socket is put in its place with dup2, so a
// writer never writes to a descriptor that was closed under it.
//
// Lost interface: an interface that goes away (its socket reports ENODEV,
// or a new interface of the same name has another index) makes reads
// deliver no frame and writes fail with canERR_NOCHANNELS; the reader and
// the writers try to open it again every quarter of a second. An interface
// that only goes down keeps its socket, and frames flow again once it is up.
//
// CAN FD: on an interface whose MTU is CANFD_MTU the socket takes FD frames
// too (CAN_RAW_FD_FRAMES) and each read tells a classic frame from an FD
// one by its length; CarriesFd() is true then. The reader looks at the MTU
// again every quarter of a second (it changes while the link is down, and
// when FD mode is set), and with it the socket's FD option.
//
// Health: the controller's state and error counters, asked of the kernel on
// the caller's thread (through libsocketcan), never under the reader's lock;
// and whether the link is down (not up, or not running).
//
// Settings: a bit rate or mode asked is kept for every reopen; the first
// change the channel makes remembers how the controller was, which
// ControllerChanges words and PutBackController restores. A change takes
// the link down and up: the error report that leaves on the socket (the
// next send or read would fail with ENETDOWN) is the channel's own doing,
// and dropped.
#pragma once

#include <linux/can.h>
#include <linux/can/netlink.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "can/can_layer.h"
#include "can/channel_device.h"
#include "can/socketcan/bit_rate_netlink.h"
#include "can/socketcan/received_message.h"

// How a channel reaches the kernel; tests hand in sockets of their own.
struct SocketCanOps {
    // A non-blocking raw CAN socket for the interface, not yet bound, or -1
    // with errno set; `ifindex` the interface's index.
    std::function<int(const std::string& interface, unsigned& ifindex)> open;
    // setsockopt and getsockopt on a socket `open` gave: 0, or -1 with errno set.
    std::function<int(int fd, int level, int name, const void* value, socklen_t size)> setOption;
    std::function<int(int fd, int level, int name, void* value, socklen_t* size)> getOption;
    // Binds it to the interface of that index: 0, or -1 with errno set.
    std::function<int(int fd, unsigned ifindex)> bind;
    // The index of the interface of that name now; 0 for none.
    std::function<unsigned(const std::string& interface)> linkIndex;
    // The interface's MTU (CAN_MTU: classic frames only; CANFD_MTU: FD
    // frames too), asked through the socket `fd`; -1 with errno set.
    std::function<int(int fd, const std::string& interface)> mtu;
    // Brings the controller to what is asked (and leaves what is not asked
    // as it is); canOK, or why not (a message has been written). `change`
    // says how the controller was when it was changed.
    std::function<canStatus(const std::string& interface, const LinkSettings& asked, LinkChange& change)> configure;
    // Puts back what `changed` names as `found` had it, and its link up or
    // down as then; canOK, or why not (a message has been written).
    std::function<canStatus(const std::string& interface, const LinkState& found, const LinkSettings& changed)>
        putBack;
    // The interface's IFF_* flags, asked through the socket `fd`; -1 with
    // errno set.
    std::function<int(int fd, const std::string& interface)> linkFlags;
    // Whether the interface has a CAN controller (a vcan has none, and no
    // state); asked once per socket.
    std::function<bool(const std::string& interface)> hasController;
    // libsocketcan's can_get_state and can_get_berr_counter: 0, or -1.
    std::function<int(const std::string& interface, int* state)> getState;
    std::function<int(const std::string& interface, can_berr_counter* counters)> getErrorCounters;
};

// The kernel's raw CAN sockets, rtnetlink for the bit rates and modes,
// libsocketcan for the controller's state.
SocketCanOps KernelSocketCanOps();

// ConfigureSocketCan with its outcome as the CAN layer's status; what was
// not set is said on stderr ("socketcan:can0: 250000 bit/s not set: ..."),
// and a link that does not run again within kRunningWait. The configure of
// KernelSocketCanOps, and the Qt backend's for its SocketCAN interfaces.
canStatus ConfigureKernel(const std::string& interface, const LinkSettings& asked, LinkChange& change);
canStatus ConfigureKernel(const std::string& interface, const LinkSettings& asked);
// PutBackSocketCan likewise, what was not put back said on stderr.
canStatus PutBackKernel(const std::string& interface, const LinkState& found, const LinkSettings& changed);

// What opening a channel's socket came to.
struct OpenedSocket {
    int socket = -1;      // bound, its options set; -1: none
    bool fd = false;      // it takes FD frames (the interface's MTU is CANFD_MTU)
    unsigned ifindex = 0;
    int error = 0;        // socket < 0 and no refusal: errno
    std::string refusal;  // socket < 0: the option the channel cannot do without that was refused, in words
    std::string warning;  // what the socket could not be given ("": nothing)
    std::string advice;   // for stderr, after the warning: how to give it all
};

class SocketCanChannel final : public ChannelDevice {
public:
    static constexpr std::chrono::milliseconds kRetryInterval{250};
    static constexpr unsigned kFramesPerCall = 64;

    // canOK and the channel, or why not: canERR_NOTFOUND (no such interface,
    // or no CAN in this kernel), canERR_NOT_SUPPORTED (the socket was refused
    // error frames or a drop count); the reason in words in `why` (on stderr
    // without one). A socket given less than asked (reception times, the
    // receive buffer) opens, says so on stderr once and keeps it as its
    // Warning, which its Health carries.
    static std::unique_ptr<SocketCanChannel> Open(const std::string& interface, const SocketCanOps& ops,
                                                  std::chrono::steady_clock::time_point epoch, canStatus& status,
                                                  std::string* why = nullptr);
    ~SocketCanChannel();
    SocketCanChannel(const SocketCanChannel&) = delete;
    SocketCanChannel& operator=(const SocketCanChannel&) = delete;

    // ChannelDevice. A frame's time is the kernel's reception time.
    const CanDeviceId& Id() const override { return id_; }
    canStatus Read(ReceivedFrame& out, std::uint32_t timeoutMs) override;
    canStatus Write(const CanFrame& frame) override;
    // Kept for every reopen, applied now; a controller already so is left
    // alone (its link is not taken down).
    canStatus SetBitRate(std::uint32_t bitRate) override;
    canStatus SetDataBitRate(std::uint32_t bitRate) override;
    canStatus SetListenOnly() override;
    std::vector<std::string> ControllerChanges() override;
    canStatus PutBackController(std::string& found) override;
    bool CarriesFd() const override { return carriesFd_.load(); }
    canStatus BusOn() override {
        busOn_.store(true);
        return canOK;
    }
    bool IsUp() const override { return up_.load(); }
    ReceiveCounters Counters() const override;
    // The kernel drops what a full socket buffer cannot take, and the
    // buffer is sized for that at open; there is no sender to hold back,
    // and nothing of ours waits in front of the socket.
    SendCounters FinishSending(std::chrono::milliseconds) override { return Sent(); }

    const std::string& Interface() const { return interface_; }
    // The counters, the socket's warning, and the controller's state and
    // error counters where the interface has a controller (unknown on a vcan).
    ChannelHealth Health() override;
    SendCounters Sent() const;
    // What the socket could not be given, for the user ("" when nothing):
    // a receive buffer smaller than asked, no reception times.
    std::string Warning() const;

private:
    SocketCanChannel(std::string interface, SocketCanOps ops, int fd, unsigned ifindex,
                     std::chrono::steady_clock::time_point epoch);

    using Clock = std::chrono::steady_clock;

    // Reader only. Frames in the batch not yet handed out, refilled by one
    // recvmmsg; false when none came.
    bool Fill(int timeoutMs);
    bool PopBatch(ReceivedFrame& out);
    void MarkLost(const char* how);
    void TakeWarning(const OpenedSocket& opened);  // in Open, or under reopen_
    void ReopenIfDue();
    void CheckLink();
    // Reads the MTU, and gives the socket FD frames where it is CANFD_MTU.
    void CheckFd();
    canStatus Configure();
    void DropPendingError();
    std::uint32_t NowMs() const;

    const std::string interface_;
    const CanDeviceId id_;
    const SocketCanOps ops_;
    const int fd_;  // the channel's descriptor number, for its whole life
    const Clock::time_point epoch_;

    std::atomic<bool> up_{true};
    std::atomic<bool> busOn_{false};
    std::atomic<unsigned> ifindex_;
    std::atomic<std::uint32_t> generation_{0};   // counts reopens
    std::atomic<std::int64_t> nextAttemptNs_{0};  // steady clock
    std::atomic<bool> carriesFd_{false};
    std::atomic<bool> fdFramesOn_{false};         // the socket's CAN_RAW_FD_FRAMES
    std::mutex fdMutex_;                          // one CheckFd at a time
    std::mutex settingsMutex_;
    LinkSettings settings_;                       // under settingsMutex_: asked for; 0 = the controller's own
    std::optional<LinkState> found_;              // under settingsMutex_: as the first change found it
    std::mutex healthMutex_;
    int hasController_ = -1;                      // under healthMutex_: -1 not asked yet
    std::uint32_t healthGeneration_ = 0;          // under healthMutex_: the socket hasController_ is of
    bool noErrorCounters_ = false;                // under healthMutex_: the driver has none
    std::mutex reopen_;                           // one reopen at a time
    std::string saidRefusal_;                     // under reopen_: what the last try was refused
    std::string saidWarning_;                     // in Open, then under reopen_
    mutable std::mutex warningMutex_;
    std::string warning_;  // under warningMutex_: the socket's, for Warning()

    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::uint64_t> accepted_{0};

    // Reader only, under reader_ (one reader at a time).
    std::mutex reader_;
    canfd_frame frames_[kFramesPerCall];  // a classic frame fills the first CAN_MTU bytes
    iovec iov_[kFramesPerCall];
    alignas(cmsghdr) unsigned char control_[kFramesPerCall][kReceiveControlBytes];
    mmsghdr messages_[kFramesPerCall];
    ReceivedFrame batch_[kFramesPerCall];
    unsigned batchSize_ = 0;
    unsigned batchPos_ = 0;
    DropTracker drops_;
    std::uint32_t seenGeneration_ = 0;
    Clock::time_point nextLinkCheck_;
};
