/*
 * Walks the control messages attached to a received frame and picks out the socket-level timestamp
 * and drop count; whichever is absent keeps its default.
 */
#include "can/socketcan/received_message.h"

#include <sys/time.h>

#include <cstring>

ReceivedMessage ParseReceivedMessage(const msghdr& message) {
    ReceivedMessage r;
    auto* m = const_cast<msghdr*>(&message);  // the CMSG macros take a non-const header
    for (cmsghdr* c = CMSG_FIRSTHDR(m); c != nullptr; c = CMSG_NXTHDR(m, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_TIMESTAMP && c->cmsg_len >= CMSG_LEN(sizeof(timeval))) {
            timeval t;
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            // Seconds are widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and
            // 500 us give 2000500.
            r.receivedUs = static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
        } else if (c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
            std::uint32_t drops;
            std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
            r.drops = drops;
        }
    }
    return r;
}
