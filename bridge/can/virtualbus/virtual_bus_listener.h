// The listening socket of the virtual bus's server (virtual_bus_server.h)
// on 127.0.0.1. It hands each new connection over as a descriptor.
//
// Clients never take the process's last descriptors: a connection that
// came on one of the kDescriptorsKept highest the process may open
// (RLIMIT_NOFILE) is closed at once. Descriptors go lowest first, so all
// below it were taken: the rest of the process (the capture's file, the
// record, a reconnecting channel; the sanitizers' runtime too, whose check
// of a vtable opens a pipe and, finding none free, reports a live object
// as a dead one) keeps that many for itself.
//
// When the process (or the system) is out of descriptors all the same, one
// kept in reserve makes room to take the next connection and close it at
// once, so that a client it cannot serve learns so now instead of waiting
// unseen in the kernel's backlog until descriptors come free (which, after
// a crowd of clients that left, took the backlog's length times the
// pause). Each client closed so is told through onRefused. When even that
// fails (the reserve could not be had again, or the system is out of
// memory for sockets), it stops accepting for kPause, tells so through
// onPause, and tries again: the socket stays readable, so trying again at
// once would take the thread.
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
    static constexpr int kDescriptorsKept = 8;

    explicit VirtualBusListener(QObject* parent = nullptr) : QObject(parent) {}
    ~VirtualBusListener() override;

    // false when the port is taken (another process serves it).
    bool Listen(std::uint16_t port);

    std::function<void(int fd)> onAccepted;     // a new connection, the callee's to close
    // A connection closed at once, out of descriptors (`error`: EMFILE or
    // ENFILE; EMFILE too when it would have taken one of those kept).
    std::function<void(int error)> onRefused;
    // Accepting paused for `error` (errno); once until a connection is accepted again.
    std::function<void(int error)> onPause;

private:
    void Accept();
    // Takes the next connection in place of the reserve and closes it.
    enum class Refusal { kRefused, kNoneWaiting, kNoReserve };
    Refusal Refuse(int error);

    int fd_ = -1;
    int reserve_ = -1;  // /dev/null, closed to make room for one accept
    QSocketNotifier* readable_ = nullptr;
    QTimer* pause_ = nullptr;
    bool paused_ = false;
};
