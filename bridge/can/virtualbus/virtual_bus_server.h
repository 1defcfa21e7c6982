// A server of Qt's virtual CAN bus (line/virtual_bus_line.h) on 127.0.0.1, run by
// the first process of ours that joins a virtual-bus port. It hands every
// frame line a client sends to the other clients on the same bus.
//
// Memory stays bounded whoever floods the bus, in bytes. Only lines that
// are frames of the bus (line/virtual_bus_line.h) are forwarded; longer or
// malformed ones are dropped and counted. Each client has a queue of lines
// waiting for its socket, at most kClientQueueBytes. While a client's queue
// is filling, the server reads no more from the senders (TCP then holds
// them back), so a sender goes as fast as the readers take frames and
// nothing is lost. A client that stops reading for longer than
// kStallPatience no longer holds the bus back: its queue keeps the newest
// lines, drops the oldest, counts them. What a client sent before it left
// is forwarded in the same way, at the readers' pace. At most kMaxClients
// are served at a time (the others are closed at once), each on at most
// kMaxBusesPerClient buses of names up to kLongestBusName; out of file
// descriptors, new clients are closed at once too (virtual_bus_listener.h).
// Every two seconds at most, a warning names what was dropped or refused.
//
// Lives on the thread that creates it (the CAN backend's I/O thread).
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QTcpSocket;
class QTimer;
class VirtualBusListener;

class VirtualBusServer : public QObject {
public:
    static constexpr std::chrono::milliseconds kStallPatience{300};
    static constexpr std::size_t kClientQueueBytes = 96 * 1024;
    static constexpr std::size_t kMaxClients = 64;
    static constexpr std::size_t kMaxBusesPerClient = 16;

    struct Counts {
        std::uint64_t dropped = 0;
        std::uint64_t badLines = 0;
        std::uint64_t refusedClients = 0;
        std::uint64_t refusedNames = 0;
        std::uint64_t outOfDescriptors = 0;  // clients closed at once, out of file descriptors
        std::uint64_t pauses = 0;            // of accepting, out of descriptors even for that
    };
    Counts Totals() const { return totals_; }
    // Bytes in the clients' queues.
    std::size_t HeldBytes() const;
    std::size_t ClientCount() const { return clients_.size(); }
    // Buses joined, over all clients.
    std::size_t BusNameCount() const;
    // Warns of what was dropped or refused since the last warning.
    void Report();

    explicit VirtualBusServer(QObject* parent = nullptr);
    ~VirtualBusServer() override;

    // Listens on 127.0.0.1:port; false when another process serves it.
    bool Listen(std::uint16_t port);

private:
    struct Client;

    void Accept(int fd);
    void ReadFrom(Client& c);
    void Join(Client& c, std::string_view bus);
    void LeaveAll(Client& c);
    void Forward(const Client& from, std::string_view bus, std::string_view frame);
    void Enqueue(Client& to, std::string_view frame);
    void Flush(Client& c);
    bool HoldsBack(Client& c);
    void ResumeSenders();
    void Remove(QTcpSocket* socket);
    void EraseGone();

    VirtualBusListener* listener_ = nullptr;
    QTimer* resume_ = nullptr;
    QTimer* report_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_;
    std::unordered_map<std::string, std::vector<Client*>> members_;  // bus -> the clients on it
    std::uint16_t port_ = 0;
    Counts totals_;
    Counts reported_;
    bool reading_ = false;
};
