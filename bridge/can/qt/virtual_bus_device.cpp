#include "can/qt/virtual_bus_device.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>
#include <string_view>

#include "can/qt/virtual_bus_line.h"
#include "can/qt/virtual_bus_server.h"

namespace {

constexpr std::uint16_t kDefaultPort = 35468;
constexpr int kKernelBuffer = 64 * 1024;

qint64 RealTimeUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void BoundVirtualBusSocket(QTcpSocket& socket) {
    socket.setReadBufferSize(VirtualBusDevice::kReadBuffer);
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kKernelBuffer);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kKernelBuffer);
}

VirtualBusDevice::VirtualBusDevice(const QString& interface, VirtualBusServer* server, QObject* parent)
    : QCanBusDevice(parent), server_(server) {
    const QUrl url(interface);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^can([01])$")).match(url.fileName());
    if (!url.isValid() || !m.hasMatch()) {
        setError(QStringLiteral("Invalid interface '%1'.").arg(interface), QCanBusDevice::ConnectionError);
        return;
    }
    channel_ = m.captured(1).toInt();
    host_ = url.host();
    port_ = static_cast<std::uint16_t>(url.port(kDefaultPort));
}

bool VirtualBusDevice::open() {
    if (channel_ < 0) return false;
    const QHostAddress address = host_.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(host_);
    if (address.isNull()) {
        setError(QStringLiteral("Invalid host '%1'.").arg(host_), QCanBusDevice::ConnectionError);
        return false;
    }
    // Nobody may serve yet; then we do. Another process serving it is fine.
    if (address.isLoopback() && server_ != nullptr) server_->Listen(port_);
    setState(QCanBusDevice::ConnectingState);
    socket_ = new QTcpSocket(this);
    connect(socket_, &QAbstractSocket::connected, this, [this] { Connected(); });
    connect(socket_, &QAbstractSocket::disconnected, this, [this] { setState(QCanBusDevice::UnconnectedState); });
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (state() == QCanBusDevice::ConnectingState) {
            setError(socket_->errorString(), QCanBusDevice::ConnectionError);
            setState(QCanBusDevice::UnconnectedState);
        }
    });
    connect(socket_, &QIODevice::readyRead, this, [this] { ReadLines(); });
    connect(socket_, &QIODevice::bytesWritten, this, [this] {
        if (onRoom_ && HasRoom()) onRoom_();
    });
    socket_->connectToHost(address, port_);
    return true;
}

void VirtualBusDevice::Connected() {
    BoundVirtualBusSocket(*socket_);
    socket_->write("connect:can" + QByteArray::number(channel_) + '\n');
    setState(QCanBusDevice::ConnectedState);
}

void VirtualBusDevice::close() {
    if (socket_ == nullptr || socket_->state() != QAbstractSocket::ConnectedState) {
        if (socket_) socket_->abort();
        setState(QCanBusDevice::UnconnectedState);
        return;
    }
    // What was written goes out first; the end of the connection follows.
    socket_->write("disconnect:can" + QByteArray::number(channel_) + '\n');
    socket_->disconnectFromHost();
    if (socket_->state() == QAbstractSocket::UnconnectedState) setState(QCanBusDevice::UnconnectedState);
}

bool VirtualBusDevice::writeFrame(const QCanBusFrame& frame) {
    if (state() != QCanBusDevice::ConnectedState || !frame.isValid()) return false;
    const QByteArray payload = frame.payload();
    if (payload.size() > 8) return false;
    VirtualBusFrame f;
    f.id = frame.frameId();
    f.extended = frame.hasExtendedFrameFormat();
    f.remote = frame.frameType() == QCanBusFrame::RemoteRequestFrame;
    f.dlc = static_cast<std::uint32_t>(payload.size());
    for (std::uint32_t i = 0; i < f.dlc; ++i) f.data[i] = static_cast<std::uint8_t>(payload[i]);
    const std::string line = FormatVirtualBusFrame(channel_, f);
    return socket_->write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size());
}

void VirtualBusDevice::setConfigurationParameter(ConfigurationKey key, const QVariant& value) {
    if (key != QCanBusDevice::BitRateKey) QCanBusDevice::setConfigurationParameter(key, value);
}

bool VirtualBusDevice::HasRoom() const { return socket_ != nullptr && socket_->bytesToWrite() < kSendSlack; }

qint64 VirtualBusDevice::Unsent() const { return socket_ ? socket_->bytesToWrite() : 0; }

void VirtualBusDevice::ReadLines() {
    if (state() != QCanBusDevice::ConnectedState) {
        socket_->readAll();  // a device on its way out delivers nothing more
        return;
    }
    const qint64 stampUs = RealTimeUs();
    QList<QCanBusFrame> frames;
    char buffer[256];
    while (socket_->canReadLine()) {
        const qint64 n = socket_->readLine(buffer, sizeof buffer);
        if (n <= 0) break;
        const std::string_view line(buffer, static_cast<std::size_t>(n));
        // A line longer than any frame line is read in pieces and skipped.
        const bool complete = line.back() == '\n';
        const bool skip = skipping_;
        skipping_ = !complete;
        if (skip || !complete) continue;
        if (line.rfind("disconnect:", 0) == 0) {
            socket_->disconnectFromHost();
            break;
        }
        VirtualBusFrame f;
        if (!ParseVirtualBusFrame(line, f)) continue;
        QCanBusFrame frame(f.remote ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
        frame.setFrameId(f.id);
        frame.setExtendedFrameFormat(f.extended);
        frame.setPayload(f.remote ? QByteArray(static_cast<qsizetype>(f.dlc), '\0')
                                  : QByteArray(reinterpret_cast<const char*>(f.data), static_cast<qsizetype>(f.dlc)));
        frame.setTimeStamp(QCanBusFrame::TimeStamp::fromMicroSeconds(stampUs));
        frames.append(frame);
    }
    if (!socket_->canReadLine() && socket_->bytesAvailable() >= kReadBuffer) socket_->readAll();
    if (!frames.isEmpty()) enqueueReceivedFrames(frames);
}
