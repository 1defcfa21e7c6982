#include "can/virtualbus/virtual_bus_server.h"

#include <unistd.h>

#include <QByteArray>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "can/virtualbus/line/virtual_bus_line.h"
#include "can/virtualbus/virtual_bus_listener.h"
#include "can/virtualbus/virtual_bus_socket.h"

namespace {

Q_LOGGING_CATEGORY(lcBus, "velmar.can.virtualbus", QtWarningMsg)

using Clock = std::chrono::steady_clock;

constexpr qint64 kSocketSlack = 32 * 1024;   // bytes a client's socket may hold beyond its queue
constexpr std::size_t kLinesPerTurn = 512;   // one sender's lines before the others get a turn
constexpr int kReportIntervalMs = 2000;

}  // namespace

struct VirtualBusServer::Client {
    QTcpSocket* socket = nullptr;
    std::unique_ptr<SocketLines> lines;
    std::vector<std::string> buses;  // "can0", ...; at most kMaxBusesPerClient
    // The lines waiting for the socket, from head on, each with its '\n'.
    QByteArray queue;
    qsizetype head = 0;
    std::optional<Clock::time_point> fillingSince;
    bool gone = false;  // disconnected; the lines it sent before are still forwarded

    std::size_t Queued() const { return static_cast<std::size_t>(queue.size() - head); }
};

VirtualBusServer::VirtualBusServer(QObject* parent) : QObject(parent) {
    resume_ = new QTimer(this);
    resume_->setSingleShot(true);
    connect(resume_, &QTimer::timeout, this, [this] { ResumeSenders(); });
    report_ = new QTimer(this);
    report_->setInterval(kReportIntervalMs);
    connect(report_, &QTimer::timeout, this, [this] { Report(); });
}

VirtualBusServer::~VirtualBusServer() {
    Report();
    for (const std::unique_ptr<Client>& c : clients_) {
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        c->socket->abort();
    }
}

bool VirtualBusServer::Listen(std::uint16_t port) {
    if (listener_ != nullptr) return port == port_;
    auto* listener = new VirtualBusListener(this);
    if (!listener->Listen(port)) {
        delete listener;
        return false;
    }
    listener_ = listener;
    port_ = port;
    listener_->onAccepted = [this](int fd) { Accept(fd); };
    // Said once at once; how many since is in the report.
    listener_->onRefused = [this](int error) {
        if (totals_.outOfDescriptors++ == 0) {
            qCWarning(lcBus, "virtual bus on port %u: out of file descriptors (%s): new clients are closed at once "
                      "until some leave", static_cast<unsigned>(port_), std::strerror(error));
            reported_.outOfDescriptors = totals_.outOfDescriptors;
        }
    };
    // Said once at once; how often it happened since is in the report.
    listener_->onPause = [this](int error) {
        if (totals_.pauses++ == 0) {
            qCWarning(lcBus, "virtual bus on port %u: out of file descriptors (%s): new clients wait until some leave",
                      static_cast<unsigned>(port_), std::strerror(error));
            reported_.pauses = totals_.pauses;
        }
    };
    report_->start();
    return true;
}

void VirtualBusServer::Accept(int fd) {
    if (clients_.size() >= kMaxClients) {
        ::close(fd);
        ++totals_.refusedClients;
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    BoundVirtualBusSocket(*socket);
    auto client = std::make_unique<Client>();
    client->socket = socket;
    client->lines = std::make_unique<SocketLines>(socket, static_cast<qsizetype>(kLongestClientLine));
    Client* raw = client.get();
    clients_.push_back(std::move(client));
    connect(socket, &QIODevice::readyRead, this, [this, raw] { ReadFrom(*raw); });
    connect(socket, &QIODevice::bytesWritten, this, [this, raw] {
        Flush(*raw);
        if (raw->Queued() < kClientQueueBytes / 4 && raw->fillingSince) {
            raw->fillingSince.reset();
            ResumeSenders();
        }
    });
    // Queued: a socket may report its end inside a call of ours on it.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Remove(socket); }, Qt::QueuedConnection);
    if (raw->lines->Waiting()) ReadFrom(*raw);
}

// A client whose queue is half full holds the senders back, until it has
// been so for kStallPatience.
bool VirtualBusServer::HoldsBack(Client& c) {
    if (c.Queued() < kClientQueueBytes / 2) return false;
    const Clock::time_point now = Clock::now();
    if (!c.fillingSince) c.fillingSince = now;
    return now - *c.fillingSince < kStallPatience;
}

void VirtualBusServer::ReadFrom(Client& c) {
    if (reading_) return;  // a socket signal while forwarding: the loop below goes on
    reading_ = true;
    std::size_t lines = 0;
    bool heldBack = false;
    std::string_view line;
    for (;;) {
        if (lines++ == kLinesPerTurn) {
            // Let the event loop serve the others; this sender comes next.
            QTimer::singleShot(0, this, [this] { ResumeSenders(); });
            break;
        }
        for (const std::unique_ptr<Client>& other : clients_)
            if (other.get() != &c && HoldsBack(*other)) heldBack = true;
        if (heldBack) break;
        const SocketLines::Got got = c.lines->Next(line);
        if (got == SocketLines::Got::kNone) break;
        if (got == SocketLines::Got::kTooLong) {
            // A name that long is no bus's; anything else is no frame.
            ++(line.starts_with("connect:") || line.starts_with("disconnect:") ? totals_.refusedNames
                                                                                : totals_.badLines);
            continue;
        }
        const ClientLine parsed = ParseClientLine(line);
        switch (parsed.kind) {
        case ClientLine::Kind::kFrame:
            Forward(c, parsed.bus, parsed.frame);
            break;
        case ClientLine::Kind::kConnect:
            if (!c.gone) Join(c, parsed.bus);
            break;
        case ClientLine::Kind::kDisconnect:
            if (c.gone) break;
            LeaveAll(c);
            c.socket->disconnectFromHost();
            reading_ = false;
            return;
        case ClientLine::Kind::kBadName:
            ++totals_.refusedNames;
            break;
        case ClientLine::Kind::kBad:
            ++totals_.badLines;
            break;
        }
    }
    reading_ = false;
    if (heldBack && !resume_->isActive()) resume_->start(kStallPatience);
}

void VirtualBusServer::Join(Client& c, std::string_view bus) {
    if (std::find(c.buses.begin(), c.buses.end(), bus) != c.buses.end()) return;
    if (c.buses.size() >= kMaxBusesPerClient) {
        ++totals_.refusedNames;
        return;
    }
    c.buses.emplace_back(bus);
    members_[c.buses.back()].push_back(&c);
}

void VirtualBusServer::LeaveAll(Client& c) {
    for (const std::string& bus : c.buses) {
        const auto it = members_.find(bus);
        if (it == members_.end()) continue;
        std::erase(it->second, &c);
        if (it->second.empty()) members_.erase(it);
    }
    c.buses.clear();
}

void VirtualBusServer::Forward(const Client& from, std::string_view bus, std::string_view frame) {
    const auto it = members_.find(std::string(bus));
    if (it == members_.end()) return;
    for (Client* to : it->second) {
        if (to == &from) continue;  // never back to its origin
        Enqueue(*to, frame);
        Flush(*to);
    }
}

// The newest line goes in; the oldest go out while the queue is over its bound.
void VirtualBusServer::Enqueue(Client& to, std::string_view frame) {
    to.queue.append(frame.data(), static_cast<qsizetype>(frame.size()));
    to.queue.append('\n');
    while (to.Queued() > kClientQueueBytes) {
        const qsizetype end = to.queue.indexOf('\n', to.head);
        to.head = end + 1;
        ++totals_.dropped;
    }
    if (to.head > to.queue.size() / 2) {
        to.queue.remove(0, to.head);
        to.head = 0;
    }
}

// As many whole lines as the socket takes beyond what it holds already.
void VirtualBusServer::Flush(Client& c) {
    if (!c.socket->isOpen()) return;  // reset by the peer; Remove follows
    const qint64 room = kSocketSlack - c.socket->bytesToWrite();
    if (room <= 0 || c.Queued() == 0) return;
    qsizetype end = c.queue.size();
    if (static_cast<qint64>(c.Queued()) > room) end = c.queue.lastIndexOf('\n', c.head + room - 1) + 1;
    if (end <= c.head) return;
    c.socket->write(c.queue.constData() + c.head, end - c.head);
    c.head = end;
    if (c.head == c.queue.size()) {
        c.queue.clear();
        c.head = 0;
    }
}

void VirtualBusServer::ResumeSenders() {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        Client& c = *clients_[i];
        if (c.lines->Waiting()) ReadFrom(c);
    }
    EraseGone();
}

// A client that leaves is a reader no more, but what it sent before it left
// (up to a socket buffer or two) still goes to the others, at their pace
// like any sender's lines: forwarded at once, it would overrun the queue of
// a reader that is holding the bus back and lose the oldest lines.
void VirtualBusServer::Remove(QTcpSocket* socket) {
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [socket](const std::unique_ptr<Client>& c) { return c->socket == socket; });
    if (it == clients_.end() || (*it)->gone) return;
    Client& c = **it;
    c.gone = true;
    LeaveAll(c);
    c.queue = QByteArray();
    c.head = 0;
    c.fillingSince.reset();
    ResumeSenders();  // its lines, and the senders it may have held back
}

void VirtualBusServer::EraseGone() {
    if (reading_) return;  // a client is being read; the next resume erases
    const auto done = [](const std::unique_ptr<Client>& c) { return c->gone && !c->lines->Waiting(); };
    for (const std::unique_ptr<Client>& c : clients_) {
        if (!done(c)) continue;
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        c->socket->deleteLater();
    }
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), done), clients_.end());
}

std::size_t VirtualBusServer::HeldBytes() const {
    std::size_t n = 0;
    for (const std::unique_ptr<Client>& c : clients_) n += c->Queued();
    return n;
}

std::size_t VirtualBusServer::BusNameCount() const {
    std::size_t n = 0;
    for (const std::unique_ptr<Client>& c : clients_) n += c->buses.size();
    return n;
}

void VirtualBusServer::Report() {
    const auto port = static_cast<unsigned>(port_);
    const auto warn = [port](std::uint64_t now, std::uint64_t& told, const char* what) {
        if (now == told) return;
        qCWarning(lcBus, "virtual bus on port %u: %llu %s", port, static_cast<unsigned long long>(now), what);
        told = now;
    };
    warn(totals_.dropped, reported_.dropped, "frames dropped in all for clients that did not read in time");
    char what[160];
    std::snprintf(what, sizeof what,
                  "lines that were no frame of the bus dropped in all (malformed, or longer than %zu characters)",
                  kLongestClientLine);
    warn(totals_.badLines, reported_.badLines, what);
    std::snprintf(what, sizeof what, "clients refused in all (%zu are served at a time)", kMaxClients);
    warn(totals_.refusedClients, reported_.refusedClients, what);
    std::snprintf(what, sizeof what,
                  "bus names refused in all (longer than %zu characters, not of letters, digits, '_', '-' and '.', "
                  "or beyond %zu for one client)",
                  kLongestBusName, kMaxBusesPerClient);
    warn(totals_.refusedNames, reported_.refusedNames, what);
    warn(totals_.outOfDescriptors, reported_.outOfDescriptors,
         "clients closed at once in all, out of file descriptors");
    warn(totals_.pauses, reported_.pauses, "times in all out of file descriptors: new clients waited");
}
