/*
 * Joins one bus of a virtual CAN server over TCP and translates between its text lines and Qt
 * frames. The constructor only takes the address apart; open() starts an asynchronous connect, and
 * the socket's signals drive what follows: Connected() announces the bus and lets frames through,
 * readyRead feeds ReadLines(), and bytesWritten wakes a waiting sender. The device state is the
 * gate between these steps, since writing and delivery both require ConnectedState.
 */
#include "can/qt/virtual_bus_device.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <string_view>

#include "can/qt/virtual_bus_line.h"
#include "can/qt/virtual_bus_server.h"
#include "can/qt/virtual_bus_socket.h"

namespace {

constexpr std::uint16_t kDefaultPort = 35468;

qint64 RealTimeUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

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

QString VirtualBusDevice::BusName(const QString& interface) { return QUrl(interface).fileName(); }

bool VirtualBusDevice::open() {
    if (channel_ < 0) return false;
    // QHostAddress parses numeric addresses and looks no names up: a host such as "localhost"
    // comes out null and is refused below.
    const QHostAddress address = host_.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(host_);
    if (address.isNull()) {
        setError(QStringLiteral("Invalid host '%1'.").arg(host_), QCanBusDevice::ConnectionError);
        return false;
    }
    // Nobody may serve yet; then we do. Another process serving it is fine.
    if (address.isLoopback() && server_ != nullptr) server_->Listen(port_);
    // Set before connectToHost(), because the error handler below reports a failure only while the
    // device is connecting; later errors are left to the disconnected signal.
    setState(QCanBusDevice::ConnectingState);
    socket_ = new QTcpSocket(this);
    lines_ = std::make_unique<SocketLines>(socket_);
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
    // The join line goes into the socket before the state changes, so no frame from writeFrame()
    // can get ahead of it.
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
    // With bytes still to send the socket is only closing here, and the disconnected handler set
    // in open() changes the state later.
    if (socket_->state() == QAbstractSocket::UnconnectedState) setState(QCanBusDevice::UnconnectedState);
}

// Puts the frame into the socket's buffer without asking HasRoom(), so a sender that ignores it
// makes that buffer grow. Refused are frames before the bus is joined and payloads over 8 bytes.
bool VirtualBusDevice::writeFrame(const QCanBusFrame& frame) {
    if (state() != QCanBusDevice::ConnectedState || !frame.isValid()) return false;
    const QByteArray payload = frame.payload();
    if (payload.size() > 8) return false;
    CanFrame f;
    f.id = frame.frameId();
    f.flags = (frame.hasExtendedFrameFormat() ? canMSG_EXT : canMSG_STD) |
              (frame.frameType() == QCanBusFrame::RemoteRequestFrame ? canMSG_RTR : 0u);
    f.dlc = static_cast<std::uint32_t>(payload.size());
    for (std::uint32_t i = 0; i < f.dlc; ++i) f.data[i] = static_cast<std::uint8_t>(payload[i]);
    const std::string line = FormatVirtualBusFrame(channel_, f);
    return socket_->write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size());
}

void VirtualBusDevice::SetPaused(bool paused) {
    paused_ = paused;
    // Lines that came during the pause may raise no further readyRead, so they are fetched here.
    if (!paused_ && socket_ != nullptr) ReadLines();
}

void VirtualBusDevice::setConfigurationParameter(ConfigurationKey key, const QVariant& value) {
    if (key != QCanBusDevice::BitRateKey) QCanBusDevice::setConfigurationParameter(key, value);
}

bool VirtualBusDevice::HasRoom() const { return socket_ != nullptr && socket_->bytesToWrite() < kSendSlack; }

qint64 VirtualBusDevice::Unsent() const { return socket_ ? socket_->bytesToWrite() : 0; }

void VirtualBusDevice::ReadLines() {
    if (state() != QCanBusDevice::ConnectedState) {
        QByteArray line;
        while (lines_->Next(line)) {
        }  // a device on its way out delivers nothing more
        return;
    }
    if (paused_) return;
    const qint64 stampUs = RealTimeUs();
    QList<QCanBusFrame> frames;
    QByteArray line;
    while (lines_->Next(line)) {
        if (line.startsWith("disconnect:")) {
            // Frames already parsed in this turn are still handed on after the loop.
            socket_->disconnectFromHost();
            break;
        }
        CanFrame f;
        if (ParseVirtualBusFrame(std::string_view(line.constData(), static_cast<std::size_t>(line.size())), f)) {
            const bool remote = (f.flags & canMSG_RTR) != 0;
            QCanBusFrame frame(remote ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
            frame.setFrameId(f.id);
            frame.setExtendedFrameFormat((f.flags & canMSG_EXT) != 0);
            // A remote frame has a length but no data; zero bytes stand for the length, so dlc 3
            // gives a 3-byte payload.
            frame.setPayload(remote ? QByteArray(static_cast<qsizetype>(f.dlc), '\0')
                                      : QByteArray(reinterpret_cast<const char*>(f.data),
                                                   static_cast<qsizetype>(f.dlc)));
            frame.setTimeStamp(QCanBusFrame::TimeStamp::fromMicroSeconds(stampUs));
            frames.append(frame);
        }
        if (frames.size() == kLinesPerTurn) {
            // Lines left in the buffer bring no signal of their own, so a zero timer continues
            // once the event loop has had a turn. The flag keeps it to one pending timer when
            // readyRead calls in again before it fires.
            if (!readAgainPosted_) {
                readAgainPosted_ = true;
                QTimer::singleShot(0, this, [this] {
                    readAgainPosted_ = false;
                    ReadLines();
                });
            }
            break;
        }
    }
    if (!frames.isEmpty()) enqueueReceivedFrames(frames);
}
