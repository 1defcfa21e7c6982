/*
 * Holds the receiving half of a client's socket: bytes are taken without blocking, cut at newlines
 * and parsed into frames, with an unfinished tail kept in pending_ for the next call. Read and
 * Discard share one mutex, while End and EndSending touch only atomics and shutdown, so they never
 * wait for a reader. Once ended_ is set it stays set, and later reads report the end without
 * touching the socket.
 */
#include "can/virtualbus/virtual_bus_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "can/virtualbus/line/virtual_bus_line.h"

namespace {

constexpr std::size_t kLongestLine = 4096;  // no line of this bus is this long

}  // namespace

VirtualBusConnection::~VirtualBusConnection() {
    // What the peer sent and nobody read is taken out first: closing a
    // socket with unread data resets the connection, and what was written
    // last might not reach the peer.
    char sink[4096];
    while (recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    close(fd_);
}

void VirtualBusConnection::End() {
    // The flag is set before the shutdown, so a reader that wakes already finds Ended() true.
    if (ended_.exchange(true, std::memory_order_acq_rel)) return;
    shutdown(fd_, SHUT_RD);  // wakes a reader in poll
}

void VirtualBusConnection::EndSending() {
    if (sendingEnded_.exchange(true, std::memory_order_acq_rel)) return;
    shutdown(fd_, SHUT_WR);
}

bool VirtualBusConnection::Discard() {
    std::lock_guard lock(reading_);
    return DiscardLocked();
}

// Expects reading_ to be held; Read calls it under its own lock, and the mutex is not recursive.
bool VirtualBusConnection::DiscardLocked() {
    if (Ended()) return true;
    char sink[4096];
    for (;;) {
        const ssize_t n = recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        ended_.store(true, std::memory_order_release);
        return true;
    }
}

// Sets left but never clears it, so the caller starts it at false; on "disconnect:" out stays
// untouched.
bool ReadVirtualBusLine(const char* line, std::size_t size, bool& left, CanFrame& out) {
    const std::string_view text(line, size);
    if (text.starts_with("disconnect:")) {
        left = true;
        return true;
    }
    out = CanFrame{};
    return ParseVirtualBusFrame(text, out);
}

VirtualBusConnection::ReadResult VirtualBusConnection::Read(std::vector<ReceivedFrame>& out, std::int64_t stampUs,
                                                            std::uint32_t timeMs, std::size_t maxFrames) {
    std::lock_guard lock(reading_);
    if (Ended()) return ReadResult::kEnded;
    if (sendingEnded_.load(std::memory_order_acquire))
        return DiscardLocked() ? ReadResult::kEnded : ReadResult::kNothing;
    if (maxFrames == 0) return ReadResult::kNothing;
    // B bytes hold at most B / kShortestLine lines; a line pending_ has begun
    // may end with the first byte: then B - 1 bytes hold the others.
    std::size_t want = kReadChunk;
    // With maxFrames 10 and nothing pending this asks for 40 bytes; with a pending start, 37: one
    // byte may finish that line and 36 hold nine more. The test also keeps SIZE_MAX from
    // overflowing the product.
    if (maxFrames < kReadChunk / kShortestLine)
        want = kShortestLine * maxFrames - (pending_.empty() ? 0 : kShortestLine - 1);
    char buffer[kReadChunk];
    const ssize_t n = recv(fd_, buffer, want, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return ReadResult::kNothing;
    if (n <= 0) {
        ended_.store(true, std::memory_order_release);
        return ReadResult::kEnded;
    }
    const std::size_t before = out.size();
    bool left = false;
    std::size_t start = 0;
    const auto take = [&](const char* line, std::size_t size) {
        ReceivedFrame& r = out.emplace_back();
        if (ReadVirtualBusLine(line, size, left, r.frame) && !left) {
            r.frame.timeUs = stampUs;
            r.timeMs = timeMs;
        } else {
            out.pop_back();
        }
    };
    const std::size_t size = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < size && !left; ++i) {
        if (buffer[i] != '\n') continue;
        if (!pending_.empty()) {
            pending_.append(buffer + start, i - start);
            take(pending_.data(), pending_.size());
            pending_.clear();
        } else {
            take(buffer + start, i - start);
        }
        start = i + 1;
    }
    // Bytes after the disconnect line are dropped. Frames ahead of it return kFrames now, and the
    // next call reports kEnded.
    if (left) {
        ended_.store(true, std::memory_order_release);
        return out.size() > before ? ReadResult::kFrames : ReadResult::kEnded;
    }
    pending_.append(buffer + start, size - start);
    // Bounds pending_ when a peer sends no newline.
    if (pending_.size() > kLongestLine) pending_.clear();
    return out.size() > before ? ReadResult::kFrames : ReadResult::kNothing;
}
