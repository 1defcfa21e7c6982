// A server of Qt's virtual CAN bus (virtual_bus_line.h) on 127.0.0.1, run by
// the first process of ours that joins a virtual-bus port. It hands every
// frame line a client sends to the other clients on the same bus.
//
// Memory stays bounded whoever floods the bus. Each client has a queue of
// lines waiting for its socket, at most kClientQueue long. While a client's
// queue is filling, the server reads no more from the senders (TCP then
// holds them back), so a sender goes as fast as the readers take frames and
// nothing is lost. A client that stops reading for longer than
// kStallPatience no longer holds the bus back: its queue keeps the newest
// lines, drops the oldest, counts them, and a warning names the count. What
// a client sent before it left is forwarded in the same way, at the
// readers' pace.
//
// Lives on the thread that creates it (the CAN backend's I/O thread).
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

class VirtualBusServer : public QObject {
public:
    static constexpr std::size_t kClientQueue = 4096;  // lines
    static constexpr std::chrono::milliseconds kStallPatience{300};

    explicit VirtualBusServer(QObject* parent = nullptr);
    ~VirtualBusServer() override;

    // Listens on 127.0.0.1:port; false when another process serves it.
    bool Listen(std::uint16_t port);

private:
    struct Client;

    void Accept();
    void ReadFrom(Client& c);
    void Forward(const Client& from, const QByteArray& bus, const QByteArray& rest);
    void Flush(Client& c);
    bool HoldsBack(Client& c);
    void ResumeSenders();
    void Remove(QTcpSocket* socket);
    void EraseGone();
    void ReportDrops();

    QTcpServer* listener_ = nullptr;
    QTimer* resume_ = nullptr;
    QTimer* report_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_;
    std::uint16_t port_ = 0;
    std::uint64_t dropped_ = 0;  // lines dropped for clients that did not read in time, as the warning says
    std::uint64_t reported_ = 0;
    bool reading_ = false;
};
