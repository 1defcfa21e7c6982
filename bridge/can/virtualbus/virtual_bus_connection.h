// The TCP connection of a virtual-bus client (virtual_bus_client.h), a plain
// non-blocking socket. Two threads share it: the device's I/O thread sends
// on it and ends it; one reader at a time (the thread in canReadWait, or the
// I/O thread for a reader that is away) takes the frames out of it, so that
// frames reach a waiting reader with one wake of that reader per burst and
// no hand-over between threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "can/receive_queue.h"

class VirtualBusConnection {
public:
    // The most one Read takes out of the socket.
    static constexpr std::size_t kReadChunk = 64 * 1024;
    // The shortest frame line, "1##" and its '\n'.
    static constexpr std::size_t kShortestLine = 4;

    explicit VirtualBusConnection(int fd) : fd_(fd) {}
    ~VirtualBusConnection();
    VirtualBusConnection(const VirtualBusConnection&) = delete;
    VirtualBusConnection& operator=(const VirtualBusConnection&) = delete;

    int Fd() const { return fd_; }

    enum class ReadResult { kFrames, kNothing, kEnded };
    // Takes what the socket holds now, without waiting, and appends its
    // frames to `out`, each stamped `stampUs` and `timeMs`: at most
    // `maxFrames` of them (a reader that keeps every frame reads no more
    // than its queue has room for; the rest waits in the socket). kEnded once the
    // peer has closed, left the bus ("disconnect:") or the connection failed
    // or was ended here; frames that came before the end are still handed
    // out. One reader at a time.
    ReadResult Read(std::vector<ReceivedFrame>& out, std::int64_t stampUs, std::uint32_t timeMs,
                    std::size_t maxFrames = SIZE_MAX);

    // Ends reception: a reader waiting on Fd() wakes and Read reports
    // kEnded. Any thread.
    void End();
    bool Ended() const { return ended_.load(std::memory_order_acquire); }

    // Ends sending (the peer reads the end of the stream after the rest)
    // but keeps the connection until the peer ends its side: a socket shut
    // for reading, or closed, that still gets data is reset, and what it had
    // not delivered yet is lost. From here on what comes is thrown away, by
    // Read or by Discard. Any thread.
    void EndSending();
    // Throws away what has come; true once the peer has ended its side (or
    // the connection failed): then Ended(). Any thread.
    bool Discard();

private:
    bool DiscardLocked();

    const int fd_;
    std::mutex reading_;   // one Read or Discard at a time
    std::string pending_;  // the start of a line not complete yet
    std::atomic<bool> ended_{false};
    std::atomic<bool> sendingEnded_{false};
};

// "disconnect:" from the server, or a frame line into `out`; false when the
// line is neither.
bool ReadVirtualBusLine(const char* line, std::size_t size, bool& left, CanFrame& out);
