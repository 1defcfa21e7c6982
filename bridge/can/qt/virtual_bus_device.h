// A client of Qt's virtual CAN bus (virtual_bus_line.h) as a QCanBusDevice,
// for "virtualcan:tcp://HOST:PORT/canN" (N is 0 or 1; PORT 35468 when left
// out). Qt's own plug-in buffers without bound in both directions; this one
// holds little on either side:
//
//  - received lines become frames as they arrive, kLinesPerTurn at a time
//    (the socket holds at most kVirtualBusReadBuffer bytes), each stamped with the
//    moment it was read;
//  - a written frame goes into the socket at once; HasRoom() tells the
//    sender when the socket holds kSendSlack bytes or more, and OnRoom()
//    when it has taken them, so that a sender waits instead of piling up.
//
// The first client of a port on 127.0.0.1 in this process starts a
// VirtualBusServer on it, unless another process already serves it.
#pragma once

#include <QCanBusDevice>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QTcpSocket;
class VirtualBusServer;
class SocketLines;

class VirtualBusDevice final : public QCanBusDevice {
public:
    static constexpr qint64 kSendSlack = 16 * 1024;
    static constexpr int kLinesPerTurn = 1024;  // frames handed on at a time

    // `interface` as after "virtualcan:"; `server` is where this process
    // serves the bus from (created by the caller, it outlives the device).
    VirtualBusDevice(const QString& interface, VirtualBusServer* server, QObject* parent = nullptr);

    // The bus an interface joins ("can0" of "tcp://127.0.0.1:40001/can0").
    static QString BusName(const QString& interface);

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return QString(); }
    // A virtual bus has no bit rate; a bit rate asked for is not kept.
    void setConfigurationParameter(ConfigurationKey key, const QVariant& value) override;

    // Paused, the device reads nothing from its socket: TCP holds the bus's
    // senders back (virtual_bus_server.h). Resuming reads what waits.
    void SetPaused(bool paused);

    bool HasRoom() const;
    void OnRoom(std::function<void()> callback) { onRoom_ = std::move(callback); }
    // Bytes written but not yet taken by the kernel.
    qint64 Unsent() const;

protected:
    bool open() override;
    void close() override;

private:
    void Connected();
    void ReadLines();

    QString host_;
    std::uint16_t port_ = 0;
    int channel_ = -1;
    VirtualBusServer* server_;
    QTcpSocket* socket_ = nullptr;
    std::unique_ptr<SocketLines> lines_;
    std::function<void()> onRoom_;
    bool paused_ = false;
    bool readAgainPosted_ = false;
};
