// A client of Qt's virtual CAN bus (line/virtual_bus_line.h), for
// "virtualcan:tcp://HOST:PORT/canN" (N is 0 or 1; PORT 35468 when left out;
// HOST an address). Qt's own plug-in buffers without bound in both
// directions; this one holds little on either side:
//
//  - received frames are not read here: the connection (virtual_bus_connection.h)
//    is read by the channel's reader on its own thread;
//  - written frames go into the socket on the next turn of the event loop,
//    all in one go; HasRoom() tells the sender when kSendSlack bytes or more
//    wait for the socket, and OnRoom() when the socket has taken them, so
//    that a sender waits instead of piling up;
//  - a frame counts as delivered once the server's end has acknowledged it
//    (the kernel's send queue no longer holds it), not when the socket took
//    it: a socket's queue is lost if the connection is reset;
//  - Disconnect() sends the rest and the end of the stream, then keeps the
//    connection, throwing away what still comes, until the server ends its
//    side (it has then read everything): a socket closed while frames still
//    come to it is reset, and its send queue is lost.
//
// The first client of a port on 127.0.0.1 in this process starts a
// VirtualBusServer on it, unless another process already serves it.
//
// Lives on the thread that creates it (the virtual bus's I/O thread); its
// channel (virtual_bus_channel.h) makes a new client for each connection.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "can/can_frame.h"

class QSocketNotifier;
class QTimer;
class VirtualBusConnection;
class VirtualBusServer;

class VirtualBusClient final : public QObject {
public:
    static constexpr std::size_t kSendSlack = 16 * 1024;

    enum class State { kUnconnected, kConnecting, kConnected, kClosing };

    // `interface` as after "virtualcan:"; `server` is where this process
    // serves the bus from (created by the caller, it outlives the client).
    VirtualBusClient(const QString& interface, VirtualBusServer* server, QObject* parent = nullptr);
    ~VirtualBusClient() override;

    // Whether the interface names a bus of this kind; Error() says why not.
    bool Valid() const { return channel_ >= 0; }
    // Why the client failed, in words ("cannot reach 10.1.2.3:40001:
    // connection refused"); empty while nothing has failed.
    const QString& Error() const { return error_; }
    State GetState() const { return state_; }
    // Each change of state, as it happens (inside the client's own calls).
    std::function<void(State)> onState;
    // Each failure, once Error() tells it.
    std::function<void()> onError;

    // Starts connecting (kConnecting, then kConnected or back to
    // kUnconnected); false when it cannot even start (Error() says why).
    // Only from kUnconnected.
    bool Connect();
    // Sends what was written and leaves the bus (kClosing, then
    // kUnconnected once the server has ended its side).
    void Disconnect();

    // HOST:PORT of the server, as a message names it.
    QString Peer() const;

    // The bus an interface joins ("can0" of "tcp://127.0.0.1:40001/can0").
    static QString BusName(const QString& interface);

    // A frame CheckOutgoing (can_frame.h) lets go, onto the bus: false
    // while the client is not connected.
    bool Write(const CanFrame& frame);

    // The connection while the client is connected (null otherwise), to be
    // read by the channel's reader.
    std::shared_ptr<VirtualBusConnection> Connection() const { return connection_; }
    // The reader found the connection ended: the client is unconnected.
    void ConnectionEnded();

    bool HasRoom() const { return Unsent() < kSendSlack; }
    void OnRoom(std::function<void()> callback) { onRoom_ = std::move(callback); }
    // Bytes written but not yet taken by the kernel.
    std::size_t Unsent() const { return out_.size() - sent_; }
    // Frames delivered since the client was made (see above).
    std::uint64_t Delivered();
    // Frames written and not delivered yet.
    std::size_t Undelivered();

private:
    bool Open();
    void SetState(State state);
    void SetError(const QString& why);
    void Connecting();
    void Connected();
    void Send();
    void Failed(const QString& why);
    void Finish();
    void Linger();
    void Append(const std::string& line);

    State state_ = State::kUnconnected;
    QString error_;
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
