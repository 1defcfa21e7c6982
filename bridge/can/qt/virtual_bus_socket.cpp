#include "can/qt/virtual_bus_socket.h"

#include <QTcpSocket>

namespace {

constexpr int kKernelBuffer = 64 * 1024;
constexpr qsizetype kLongestLine = 4096;

}  // namespace

bool SocketLines::Next(QByteArray& line) {
    for (int pass = 0; pass < 2; ++pass) {
        const qsizetype end = buffer_.indexOf('\n', pos_);
        if (end >= 0) {
            line = buffer_.mid(pos_, end - pos_);
            pos_ = end + 1;
            return true;
        }
        if (pass == 1) break;
        buffer_.remove(0, pos_);
        pos_ = 0;
        // No line of this bus is this long: what came so far is dropped.
        if (buffer_.size() > kLongestLine) buffer_.clear();
        if (!socket_->isOpen()) return false;  // reset by the peer, its end is on its way
        const QByteArray more = socket_->readAll();
        if (more.isEmpty()) return false;
        buffer_ += more;
    }
    return false;
}

bool SocketLines::Waiting() const {
    return buffer_.indexOf('\n', pos_) >= 0 || (socket_->isOpen() && socket_->bytesAvailable() > 0);
}

void BoundVirtualBusSocket(QTcpSocket& socket) {
    socket.setReadBufferSize(kVirtualBusReadBuffer);
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kKernelBuffer);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kKernelBuffer);
}
