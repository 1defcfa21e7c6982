// A plain TCP client of a server on 127.0.0.1 (our virtual CAN bus, say),
// for tests and benches that play a client the programs never are: one that
// never reads, sends what it likes, or keeps a tiny receive buffer.
#pragma once

#include <string>

// A connected socket, or -1. `receiveBuffer`: its kernel buffer in bytes,
// 0 = the default. The connect gives up after a second, so that a server
// that accepts nobody does not leave the caller waiting for minutes.
int ConnectLoopback(int port, int receiveBuffer = 0);

// Writes all of `text` to a socket, blocking; false when the socket
// refuses (a closed connection too: never SIGPIPE).
bool WriteAll(int fd, const std::string& text);
