#include "can/virtualbus/virtual_bus_client.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include "can/virtualbus/virtual_bus_connection.h"
#include "can/virtualbus/line/virtual_bus_line.h"
#include "can/virtualbus/virtual_bus_server.h"

namespace {

constexpr std::uint16_t kDefaultPort = 35468;
constexpr int kKernelBuffer = 64 * 1024;  // frames wait in the bounded queues before the socket, not in it
constexpr int kLingerTickMs = 5;          // how often a closing connection is read for the server's end

}  // namespace

VirtualBusClient::VirtualBusClient(const QString& interface, VirtualBusServer* server, QObject* parent)
    : QObject(parent), server_(server) {
    const QUrl url(interface);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^can([01])$")).match(url.fileName());
    if (!url.isValid() || !m.hasMatch()) {
        SetError(QStringLiteral("Invalid interface '%1'.").arg(interface));
        return;
    }
    if (!url.scheme().isEmpty() && url.scheme() != QLatin1String("tcp")) {
        SetError(QStringLiteral("Invalid interface '%1': the virtual bus runs over TCP only (tcp://HOST:PORT/canN).")
                     .arg(interface));
        return;
    }
    channel_ = m.captured(1).toInt();
    host_ = url.host();
    port_ = static_cast<std::uint16_t>(url.port(kDefaultPort));
}

VirtualBusClient::~VirtualBusClient() {
    if (socket_) socket_->End();
}

QString VirtualBusClient::BusName(const QString& interface) { return QUrl(interface).fileName(); }

void VirtualBusClient::SetState(State state) {
    if (state == state_) return;
    state_ = state;
    // A copy: the callee may replace the callback meanwhile.
    if (const std::function<void(State)> told = onState) told(state);
}

void VirtualBusClient::SetError(const QString& why) {
    error_ = why;
    if (const std::function<void()> told = onError) told();
}

bool VirtualBusClient::Connect() {
    if (state_ != State::kUnconnected) {
        SetError(QStringLiteral("Can not connect an already connected client."));
        return false;
    }
    SetState(State::kConnecting);
    if (Open()) return true;
    SetState(State::kUnconnected);
    return false;
}

void VirtualBusClient::Disconnect() {
    if (state_ == State::kUnconnected || state_ == State::kClosing) return;
    SetState(State::kClosing);
    // What was written goes out first; the end of the connection follows.
    if (!connection_) {
        Failed(QString());
        return;
    }
    Append("disconnect:can" + std::to_string(channel_) + '\n');
    closing_ = true;
    Send();
}

bool VirtualBusClient::Open() {
    if (channel_ < 0) return false;
    const QHostAddress address = host_.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(host_);
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol) {
        SetError(QStringLiteral("Invalid host '%1'.").arg(host_));
        return false;
    }
    // Nobody may serve yet; then we do. Another process serving it is fine.
    if (address.isLoopback() && server_ != nullptr) server_->Listen(port_);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int one = 1, buffer = kKernelBuffer;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    socket_ = std::make_shared<VirtualBusConnection>(fd);
    out_.clear();
    sent_ = 0;
    appended_ = 0;
    frameEnds_.clear();  // not delivered on the last connection: never will be
    closing_ = false;
    SetState(State::kConnecting);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(address.toIPv4Address());
    writable_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(writable_, &QSocketNotifier::activated, this, [this] {
        if (state_ == State::kConnecting) Connecting();
        else Send();
    });
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        // Reported as a connection that failed, after the open has returned.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        writable_->setEnabled(false);
        QTimer::singleShot(0, this, [this, why] { Failed(why); });
    }
    return true;
}

void VirtualBusClient::Connecting() {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket_->Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) {
        Failed(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    Connected();
}

void VirtualBusClient::Connected() {
    writable_->setEnabled(false);
    out_.clear();
    sent_ = 0;
    Append("connect:can" + std::to_string(channel_) + '\n');
    connection_ = socket_;
    SetState(State::kConnected);
    Send();
}

QString VirtualBusClient::Peer() const {
    return (host_.isEmpty() ? QStringLiteral("127.0.0.1") : host_) + QLatin1Char(':') + QString::number(port_);
}

void VirtualBusClient::Failed(const QString& why) {
    if (writable_) writable_->setEnabled(false);
    if (lingering_) lingering_->stop();
    if (socket_) socket_->End();
    connection_.reset();
    if (state_ == State::kConnecting) {
        // "cannot reach 10.1.2.3:40001: connection refused"
        QString reason = why;
        if (!reason.isEmpty()) reason[0] = reason[0].toLower();
        SetError(QStringLiteral("cannot reach %1: %2").arg(Peer(), reason));
    }
    if (state_ != State::kUnconnected) SetState(State::kUnconnected);
}

void VirtualBusClient::ConnectionEnded() {
    if (state_ == State::kConnected || state_ == State::kClosing)
        Failed(QStringLiteral("The virtual bus closed the connection."));
}

// As much of out_ as the socket takes now; the rest when it has room again.
void VirtualBusClient::Send() {
    if (!connection_) return;
    Delivered();  // keeps frameEnds_ to what is on its way
    while (sent_ < out_.size()) {
        const ssize_t n = send(connection_->Fd(), out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (sent_ >= kSendSlack) out_.erase(0, sent_), sent_ = 0;
            writable_->setEnabled(true);
            return;
        }
        // Told after the sender's write has returned, as a socket tells.
        const QString why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EPIPE));
        writable_->setEnabled(false);
        QTimer::singleShot(0, this, [this, why] { Failed(why); });
        return;
    }
    out_.clear();
    sent_ = 0;
    const bool fromLoop = writable_->isEnabled();
    writable_->setEnabled(false);
    if (closing_) {
        Finish();
        return;
    }
    // From the event loop only, never inside a sender's own write.
    if (fromLoop && onRoom_) onRoom_();
}

void VirtualBusClient::Finish() {
    connection_->EndSending();
    if (lingering_ == nullptr) {
        lingering_ = new QTimer(this);
        lingering_->setInterval(kLingerTickMs);
        connect(lingering_, &QTimer::timeout, this, [this] { Linger(); });
    }
    lingering_->start();
    Linger();
}

// The server ends its side once it has read the end of the stream, and so
// everything before it.
void VirtualBusClient::Linger() {
    if (connection_ && !connection_->Discard()) return;
    lingering_->stop();
    Delivered();
    if (connection_) connection_->End();
    connection_.reset();
    SetState(State::kUnconnected);
}

void VirtualBusClient::Append(const std::string& line) {
    out_ += line;
    appended_ += line.size();
}

std::uint64_t VirtualBusClient::Delivered() {
    if (frameEnds_.empty() || !socket_) return delivered_;
    int queued = 0;  // bytes the peer has not acknowledged (after the end of the stream, one more)
    if (ioctl(socket_->Fd(), SIOCOUTQ, &queued) != 0) queued = 0;
    const std::uint64_t taken = appended_ - Unsent();
    const std::uint64_t acknowledged = taken - std::min<std::uint64_t>(taken, static_cast<std::uint64_t>(queued));
    while (!frameEnds_.empty() && frameEnds_.front() <= acknowledged) {
        frameEnds_.pop_front();
        ++delivered_;
    }
    return delivered_;
}

std::size_t VirtualBusClient::Undelivered() {
    Delivered();
    return frameEnds_.size();
}

bool VirtualBusClient::Write(const CanFrame& frame) {
    if (state_ != State::kConnected || CheckOutgoing(frame) != canOK) return false;
    Append(FormatVirtualBusFrame(channel_, frame));
    frameEnds_.push_back(appended_);
    // Sent on the next turn of the event loop, with whatever else is
    // written meanwhile: one system call for a burst of frames.
    writable_->setEnabled(true);
    return true;
}
