// Stand-ins for an interface's raw CAN sockets: each open takes the next
// Unix packet socket the test has plugged in; the test holds the other end
// and plays the kernel on it (frames in, frames out, closing it = the
// interface is gone).
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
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
    std::vector<std::uint32_t> BitRatesSet();
    void AnswerBitRates(canStatus status) { bitRateAnswer_.store(status); }

private:
    std::mutex mutex_;
    std::deque<int> ready_;
    std::vector<int> toClose_;
    std::vector<std::uint32_t> bitRates_;
    std::atomic<unsigned> index_{1};
    std::atomic<int> opens_{0};
    std::atomic<int> attempts_{0};
    std::atomic<canStatus> bitRateAnswer_{canOK};
};

// One frame from the kernel's end.
void SendFrame(int kernelEnd, canid_t id, std::uint8_t byte);
