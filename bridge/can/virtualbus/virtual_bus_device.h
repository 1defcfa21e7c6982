// A client of Qt's virtual CAN bus (virtual_bus_line.h) as a QCanBusDevice,
// for "virtualcan:tcp://HOST:PORT/canN" (N is 0 or 1; PORT 35468 when left
// out; HOST an address). Qt's own plug-in buffers without bound in both
// directions; this one holds little on either side:
//
//  - received frames are not read here: the connection (virtual_bus_connection.h)
//    is read by the channel's reader on its own thread, so the device never
//    hands frames out through framesReceived;
//  - written frames go into the socket on the next turn of the event loop,
//    all in one go; HasRoom() tells the sender when kSendSlack bytes or more
//    wait for the socket, and OnRoom() when the socket has taken them, so
//    that a sender waits instead of piling up;
//  - a frame counts as delivered once the server's end has acknowledged it
//    (the kernel's send queue no longer holds it), not when the socket took
//    it: a socket's queue is lost if the connection is reset;
//  - close() sends the rest and the end of the stream, then keeps the
//    connection, throwing away what still comes, until the server ends its
//    side (it has then read everything): a socket closed while frames still
//    come to it is reset, and its send queue is lost.
//
// The first client of a port on 127.0.0.1 in this process starts a
// VirtualBusServer on it, unless another process already serves it.
#pragma once

#include <QCanBusDevice>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;
class VirtualBusConnection;
class VirtualBusServer;

class VirtualBusDevice final : public QCanBusDevice {
public:
    static constexpr std::size_t kSendSlack = 16 * 1024;

    // `interface` as after "virtualcan:"; `server` is where this process
    // serves the bus from (created by the caller, it outlives the device).
    VirtualBusDevice(const QString& interface, VirtualBusServer* server, QObject* parent = nullptr);
    ~VirtualBusDevice() override;

    // HOST:PORT of the server, as a message names it.
    QString Peer() const;

    // The bus an interface joins ("can0" of "tcp://127.0.0.1:40001/can0").
    static QString BusName(const QString& interface);

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return QString(); }
    // A virtual bus has no bit rate; a bit rate asked for is not kept.
    void setConfigurationParameter(ConfigurationKey key, const QVariant& value) override;

    // The connection while the device is connected (null otherwise), to be
    // read by the channel's reader.
    std::shared_ptr<VirtualBusConnection> Connection() const { return connection_; }
    // The reader found the connection ended: the device is unconnected.
    void ConnectionEnded();

    bool HasRoom() const { return Unsent() < kSendSlack; }
    void OnRoom(std::function<void()> callback) { onRoom_ = std::move(callback); }
    // Bytes written but not yet taken by the kernel.
    std::size_t Unsent() const { return out_.size() - sent_; }
    // Frames delivered since the device was made (see above).
    std::uint64_t Delivered();
    // Frames written and not delivered yet.
    std::size_t Undelivered();

protected:
    bool open() override;
    void close() override;

private:
    void Connecting();
    void Connected();
    void Send();
    void Failed(const QString& why);
    void Finish();
    void Linger();
    void Append(const std::string& line);

    QString host_;
    std::uint16_t port_ = 0;
    int channel_ = -1;
    VirtualBusServer* server_;
    std::shared_ptr<VirtualBusConnection> socket_;      // from open() on
    std::shared_ptr<VirtualBusConnection> connection_;  // the same, once connected
    QSocketNotifier* writable_ = nullptr;
    std::string out_;        // bytes waiting for the socket, from sent_ on
    std::size_t sent_ = 0;
    bool closing_ = false;   // the rest of out_ goes, then the connection ends
    QTimer* lingering_ = nullptr;  // after the end of the stream: until the server ends its side
    std::uint64_t appended_ = 0;   // bytes put into out_ on this connection, in all
    std::deque<std::uint64_t> frameEnds_;  // where each frame not delivered yet ends, in those bytes
    std::uint64_t delivered_ = 0;
    std::function<void()> onRoom_;
};
