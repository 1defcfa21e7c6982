// The listening socket of the virtual bus's server (virtual_bus_server.h)
// on 127.0.0.1. It hands each new connection over as a descriptor. When
// the process is out of file descriptors (or the system out of memory for
// sockets), it stops accepting for kPause, tells so through onPause, and
// tries again; the clients meanwhile wait in the kernel's backlog.
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>

class QSocketNotifier;
class QTimer;

class VirtualBusListener : public QObject {
public:
    static constexpr std::chrono::milliseconds kPause{500};

    explicit VirtualBusListener(QObject* parent = nullptr) : QObject(parent) {}
    ~VirtualBusListener() override;

    // false when the port is taken (another process serves it).
    bool Listen(std::uint16_t port);

    std::function<void(int fd)> onAccepted;     // a new connection, the callee's to close
    // Accepting paused for `error` (errno); once until a connection is accepted again.
    std::function<void(int error)> onPause;

private:
    void Accept();

    int fd_ = -1;
    QSocketNotifier* readable_ = nullptr;
    QTimer* pause_ = nullptr;
    bool paused_ = false;
};
