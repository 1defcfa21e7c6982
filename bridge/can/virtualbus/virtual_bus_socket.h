// What the virtual bus's clients and its server both do with a socket:
// keep its buffers small, and take whole lines out of it.
#pragma once

#include <QByteArray>

#include <string_view>

class QTcpSocket;

// The most a virtual-bus socket holds of what it has read.
inline constexpr qint64 kVirtualBusReadBuffer = 64 * 1024;

// The lines arriving on a virtual-bus socket. Lines are taken out of the
// socket in whole buffers: a socket with a bounded read buffer reads on
// from the kernel only once its buffer has been emptied. Holds at most one
// socket buffer (plus the start of a line). A line longer than `longest`
// is not kept: it is reported once (kTooLong) and skipped to its end.
class SocketLines {
public:
    SocketLines(QTcpSocket* socket, qsizetype longest) : socket_(socket), longest_(longest) {}
    enum class Got { kLine, kTooLong, kNone };
    // kLine: the next complete line without its '\n', valid until the next
    // call; kTooLong: the first bytes of a line too long; kNone when none
    // has come.
    Got Next(std::string_view& line);
    // Whether a line may be waiting, here or in the socket.
    bool Waiting() const;

private:
    std::string_view KeepStart(qsizetype from);

    QTcpSocket* socket_;
    const qsizetype longest_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool skipping_ = false;
    char start_[16];  // the first bytes of the last line too long  // the rest of a line too long, up to its '\n'
};

// Small kernel and Qt buffers on a virtual-bus socket, so that frames wait
// in the bounded queues before it, not in the socket.
void BoundVirtualBusSocket(QTcpSocket& socket);
