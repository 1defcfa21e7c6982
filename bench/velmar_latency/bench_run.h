// What the Velmar benches set up the same way: the virtual bus served on a
// free port, a paced candump log of steering counts, can-frame-player
// playing it, and a writer's send times for its parent to read.
#pragma once

#include <csignal>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "can/virtualbus/virtual_bus_server.h"
#include "support/child_process.h"
#include "support/free_port.h"

// Serves the virtual bus on 127.0.0.1 at a free port: the port, or 0 (said
// on stderr) when it cannot.
inline int ServeVirtualBus(VirtualBusServer& server) {
    const int port = FreeTcpPort();
    if (!server.Listen(static_cast<std::uint16_t>(port))) {
        std::fprintf(stderr, "cannot serve the virtual bus on port %d\n", port);
        return 0;
    }
    return port;
}

// A candump log at `path` of 0x120 frames whose steering count runs 1, 2,
// ..., `rate` per second for `seconds`: the path.
inline std::string WritePacedLog(const std::string& path, double rate, double seconds) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    const int frames = static_cast<int>(rate * seconds);
    for (int k = 0; k < frames; ++k) {
        const auto us = static_cast<unsigned long long>(k * 1e6 / rate);
        const auto raw = static_cast<std::uint16_t>(k + 1);
        std::fprintf(f, "(%llu.%06llu) can0 120#%02X%02X000000000000\n", 1000 + us / 1000000, us % 1000000,
                     raw & 0xFF, raw >> 8);
    }
    std::fclose(f);
    return path;
}

// `player` plays `log` onto the virtual bus at `url` in real time (its
// stderr into dir/player.err): its exit status; one still playing 20 s
// after the log's `seconds` is killed.
inline int PlayPaced(const char* player, const std::string& log, const std::string& url, double seconds,
                     const std::string& dir) {
    using namespace std::chrono_literals;
    Child play;
    play.Start({player, "play", log, "--device", "virtualcan:" + url}, "/dev/null", dir + "/player.err");
    int status = -1;
    if (!play.Wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 20000), status))
        status = play.Stop(SIGKILL, 1s);
    return status;
}

// A writer's send times (monotonic ns, one a frame) into `path`, raw, for
// the parent that timed the frames' arrival.
inline void WriteSendTimes(const char* path, const std::vector<std::int64_t>& sent) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(sent.data()), static_cast<std::streamsize>(sent.size() * 8));
}

// What WriteSendTimes wrote for `frames` frames (0 where the file ends early).
inline std::vector<std::int64_t> ReadSendTimes(const std::string& path, int frames) {
    std::vector<std::int64_t> sent(static_cast<std::size_t>(frames));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(sent.data()), static_cast<std::streamsize>(sent.size() * 8));
    return sent;
}
