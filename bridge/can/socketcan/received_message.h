// What one message of a raw CAN socket carries besides the frame: the
// kernel's reception time (SO_TIMESTAMP) and its count of frames dropped on
// the socket so far (SO_RXQ_OVFL). The socket's receive buffer is the
// channel's receive queue; when it is full the kernel drops the arriving
// frame and counts it, and the next frame that gets in carries the higher
// count. DropTracker turns the counts into lost frames and the overrun flag
// on the first frame after a gap.
#pragma once

#include <sys/socket.h>

#include <linux/can.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// The control space each message needs for both.
inline constexpr std::size_t kReceiveControlBytes = 64;

struct ReceivedMessage {
    std::int64_t receivedUs = 0;          // microseconds since the Unix epoch; 0 when the kernel did not say
    std::optional<std::uint32_t> drops;   // the socket's drop count when the frame was queued
};

ReceivedMessage ParseReceivedMessage(const msghdr& message);

class DropTracker {
public:
    // Frames lost just before a frame whose message carried `drops`.
    std::uint64_t Account(std::optional<std::uint32_t> drops) {
        if (!drops) return 0;
        const std::uint32_t gap = *drops - seen_;  // the kernel's count wraps at 2^32, as this does
        seen_ = *drops;
        return gap;
    }
    // A new socket counts from zero.
    void Restart() { seen_ = 0; }

private:
    std::uint32_t seen_ = 0;
};
