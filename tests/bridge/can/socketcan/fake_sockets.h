// Stand-ins for an interface's raw CAN sockets: each open takes the next
// Unix packet socket the test has plugged in; the test holds the other end
// and plays the kernel on it (frames in, frames out, closing it = the
// interface is gone).
#pragma once

#include <net/if.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "can/socketcan/socketcan_channel.h"

class FakeInterfaces {
public:
    ~FakeInterfaces();
    // Makes a socket ready for the next open; returns the kernel's end.
    int Plug();
    // The interface's index changes, as when it is replaced.
    void Renumber() { index_.fetch_add(1); }
    SocketCanOps Ops();

    int opens() const { return opens_.load(); }
    int attempts() const { return attempts_.load(); }  // opens tried, failed ones included
    // The nominal bit rate of every configure call, and every call whole.
    std::vector<std::uint32_t> BitRatesSet();
    std::vector<LinkSettings> SettingsAsked();
    void AnswerBitRates(canStatus status) { bitRateAnswer_.store(status); }
    // A configure call that changes the controller says it found it so
    // (nullopt: as asked already, the default); what was put back, each
    // call, and its answer.
    void Finds(std::optional<LinkState> found) {
        std::lock_guard lock(mutex_);
        found_ = found;
    }
    std::vector<std::pair<LinkState, LinkSettings>> PutBacks();
    void AnswerPutBacks(canStatus status) { putBackAnswer_.store(status); }
    // The interface's IFF_* flags (up and running by default).
    void SetLinkFlags(int flags) { linkFlags_.store(flags); }
    int errorReads() const { return errorReads_.load(); }  // SO_ERROR read back

    // Socket options, as the kernel would answer them. By default every
    // option is taken and the receive buffer is granted as asked (a process
    // with CAP_NET_ADMIN). Refuse: setting that option fails with `error`
    // (0: it is taken again).
    void Refuse(int level, int name, int error);
    // A process without CAP_NET_ADMIN: SO_RCVBUFFORCE fails with EPERM and
    // SO_RCVBUF grants at most `bytes` (net.core.rmem_max).
    void CapReceiveBuffer(int bytes) { rmemMax_.store(bytes); }
    // Reading SO_RCVBUF back fails with `error` (0: it does not).
    void RefuseReadBack(int error) { readBackError_.store(error); }
    // The interface's MTU: CAN_MTU (the default) or CANFD_MTU; -1 makes asking fail.
    void SetMtu(int mtu) { mtu_.store(mtu); }
    // The controller, as libsocketcan reads it: none (a vcan, the default),
    // or one in CAN_STATE_* `state` with those error counters (nullopt: its
    // driver keeps none).
    void NoController() { controller_.store(false); }
    void Controller(int state, std::optional<can_berr_counter> counters) {
        std::lock_guard lock(mutex_);
        controller_.store(true);
        state_ = state;
        counters_ = counters;
    }
    int controllerQueries() const { return controllerQueries_.load(); }  // hasController calls
    int stateQueries() const { return stateQueries_.load(); }            // getState + getErrorCounters calls
private:
    std::mutex mutex_;
    std::deque<int> ready_;
    std::vector<int> toClose_;
    std::vector<LinkSettings> settings_;
    std::optional<LinkState> found_;
    std::vector<std::pair<LinkState, LinkSettings>> putBacks_;
    std::atomic<canStatus> putBackAnswer_{canOK};
    std::atomic<int> linkFlags_{IFF_UP | IFF_RUNNING};
    std::atomic<int> errorReads_{0};
    std::atomic<unsigned> index_{1};
    std::atomic<int> opens_{0};
    std::atomic<int> attempts_{0};
    std::atomic<canStatus> bitRateAnswer_{canOK};
    std::map<std::pair<int, int>, int> refused_;  // (level, name) -> errno
    std::map<int, int> receiveBuffer_;            // per socket: what SO_RCVBUF reads back
    std::atomic<int> rmemMax_{0};                 // 0: no cap
    std::atomic<int> readBackError_{0};
    std::atomic<int> mtu_{CAN_MTU};
    std::atomic<bool> controller_{false};
    int state_ = 0;
    std::optional<can_berr_counter> counters_;
    std::atomic<int> controllerQueries_{0};
    std::atomic<int> stateQueries_{0};
};

// One frame from the kernel's end.
void SendFrame(int kernelEnd, canid_t id, std::uint8_t byte);
// An FD frame from the kernel's end: CANFD_MTU bytes.
void SendFdFrame(int kernelEnd, const canfd_frame& frame);
