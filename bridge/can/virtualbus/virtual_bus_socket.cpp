/*
 * Cuts a socket's byte stream into lines and sets its buffer sizes. Next searches the bytes it
 * holds first. Only when they have no complete line does it drop the used ones and read more, so a
 * line split over several reads is joined.
 */
#include "can/virtualbus/virtual_bus_socket.h"

#include <QTcpSocket>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kKernelBuffer = 64 * 1024;

}  // namespace

SocketLines::Got SocketLines::Next(std::string_view& line) {
    for (;;) {
        const qsizetype end = buffer_.indexOf('\n', pos_);
        if (end >= 0) {
            const qsizetype start = pos_;
            pos_ = end + 1;
            // This '\n' ends a line already reported as too long.
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            if (end - start > longest_) {
                line = KeepStart(start);
                return Got::kTooLong;
            }
            line = std::string_view(buffer_.constData() + start, static_cast<std::size_t>(end - start));
            return Got::kLine;
        }
        buffer_.remove(0, pos_);
        pos_ = 0;
        // With longest_ at 200, 200 bytes without a '\n' may still become a line; 201 cannot, so
        // they are reported before the end arrives.
        if (!skipping_ && buffer_.size() > longest_) {
            line = KeepStart(0);
            buffer_.clear();
            skipping_ = true;
            return Got::kTooLong;
        }
        if (skipping_) buffer_.clear();
        if (!socket_->isOpen()) return Got::kNone;  // reset by the peer, its end is on its way
        const QByteArray more = socket_->readAll();
        if (more.isEmpty()) return Got::kNone;
        buffer_ += more;
    }
}

// Copies, since Next may empty buffer_ before the caller looks at the view.
std::string_view SocketLines::KeepStart(qsizetype from) {
    const auto n = static_cast<std::size_t>(std::min<qsizetype>(sizeof start_, buffer_.size() - from));
    std::memcpy(start_, buffer_.constData() + from, n);
    return std::string_view(start_, n);
}

// Bytes in the socket may be only part of a line, so Next can still return kNone after true.
bool SocketLines::Waiting() const {
    return buffer_.indexOf('\n', pos_) >= 0 || (socket_->isOpen() && socket_->bytesAvailable() > 0);
}

void BoundVirtualBusSocket(QTcpSocket& socket) {
    socket.setReadBufferSize(kVirtualBusReadBuffer);
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kKernelBuffer);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kKernelBuffer);
}
