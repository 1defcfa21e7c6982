// What the virtual bus's clients and its server both do with a socket:
// keep its buffers small, and take whole lines out of it.
#pragma once

#include <QByteArray>

class QTcpSocket;

// The most a virtual-bus socket holds of what it has read.
inline constexpr qint64 kVirtualBusReadBuffer = 64 * 1024;

// The lines arriving on a virtual-bus socket. Lines are taken out of the
// socket in whole buffers: a socket with a bounded read buffer reads on
// from the kernel only once its buffer has been emptied. Holds at most one
// socket buffer (plus the start of a line).
class SocketLines {
public:
    explicit SocketLines(QTcpSocket* socket) : socket_(socket) {}
    // The next complete line without its '\n'; false when none has come.
    bool Next(QByteArray& line);
    // Whether a line may be waiting, here or in the socket.
    bool Waiting() const;

private:
    QTcpSocket* socket_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
};

// Small kernel and Qt buffers on a virtual-bus socket, so that frames wait
// in the bounded queues before it, not in the socket.
void BoundVirtualBusSocket(QTcpSocket& socket);
